// The status card and its action area, drawn headless: what the player sees
// in each situation, what each click does, and the measures the layout fixes.
#include "app.hpp"
#include "app_layout.hpp"

#include "build_config.hpp"
#include "support/app_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::Box;
using testing::drawn;
using testing::Frame;
using testing::HttpServer;
using testing::kGame;
using testing::Text;
using testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- the card's texts -------------------------------------------------------------

TEST(FormatBytesTest, OneDecimalFromKilobytesOn) {
    struct Case {
        std::uint64_t n;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},  // 1.25 exactly: the tie goes to the even digit
        {1536, "1.5 KB"},
        {1'048'575, "1024.0 KB"},  // just under a megabyte stays in kilobytes
        {1'048'576, "1.0 MB"},
        {123'456'789, "117.7 MB"},
        {5'368'709'120, "5.0 GB"},
        {5ull << 40, "5.0 TB"},
        {1ull << 50, "1024.0 TB"},  // terabytes are the last unit
        {std::numeric_limits<std::uint64_t>::max(), "16777216.0 TB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(format_bytes(c.n), c.text);
    }
}

TEST(DescribeProgressTest, HeadingDetailAndShareOfEachMessage) {
    using namespace progress;
    struct Case {
        Progress message;
        const char* heading;
        const char* detail;
        std::optional<float> fraction;
    };
    const Case cases[] = {
        {Connecting{}, "Connecting", "", std::nullopt},
        {Downloading{5'242'880, std::nullopt}, "Downloading", "5.0 MB", std::nullopt},
        {Downloading{1536, 0}, "Downloading", "1.5 KB / 0 B", std::nullopt},
        {Downloading{1024, 4096}, "Downloading", "1.0 KB / 4.0 KB", 0.25f},
        {Checking{3, 120}, "Checking files", "3 / 120", 3.0f / 120.0f},
        {Checking{1234567, 0}, "Checking files", "1234567 / 0", std::nullopt},
        {Updating{"system/l2.exe", 512, 2048}, "Updating system/l2.exe", "512 B / 2.0 KB", 0.25f},
        {Unpacking{5, 4}, "Unpacking", "5 B / 4 B", 1.25f},  // drawn as a full bar
        {Unpacking{0, 0}, "Unpacking", "0 B / 0 B", std::nullopt},
        {Done{}, "Ready to play", "", 1.0f},
        {Failed{"Cancelled"}, "Failed", "", 0.0f},  // the text belongs to the status line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.message));
        const Phase p = describe_progress(c.message);
        EXPECT_EQ(p.heading, c.heading);
        EXPECT_EQ(p.detail, c.detail);
        EXPECT_EQ(p.fraction, c.fraction);
    }
    // Both counts go to single precision before the division.
    const std::uint64_t big = (1ull << 40) + 1;
    EXPECT_EQ(describe_progress(Checking{big, big + 2}).fraction,
              static_cast<float>(big) / static_cast<float>(big + 2));
}

// ---- reading the action area off a frame --------------------------------------------

struct Button {
    std::string label;
    bool enabled;
    Box box;  // the fill behind the label
};

const char* const kActionLabels[] = {"Cancel", "Install", "Retry", "Play", "Update", "Reinstall"};

bool is_palette_text(const Text& t, bool enabled) {
    for (const ButtonPalette& p : {ButtonPalette::primary(), ButtonPalette::secondary()})
        if (t.colour == drawn(enabled ? p.text : faded(p.text, 0.45f))) return true;
    return false;
}

// The button whose label reads `label`: its fill is the last one painted
// before the label that lies under it.
std::optional<Button> button(const Frame& f, std::string_view label) {
    const Text* t = f.text(label);
    if (t == nullptr) return std::nullopt;
    const testing::Fill* under = nullptr;
    for (const auto& fill : f.fills)
        if (fill.order < t->order && fill.box.contains(t->box.centre()) && (!under || fill.order > under->order))
            under = &fill;
    return Button{std::string(label), is_palette_text(*t, true), under ? under->box : Box{}};
}

// "Update(off) Reinstall": the action buttons drawn, left to right.
std::string actions(const Frame& f) {
    std::vector<Button> found;
    for (const char* label : kActionLabels)
        if (auto b = button(f, label)) found.push_back(*b);
    std::sort(found.begin(), found.end(), [](const Button& a, const Button& b) { return a.box.x0 < b.box.x0; });
    std::string out;
    for (const auto& b : found) out += (out.empty() ? "" : " ") + b.label + (b.enabled ? "" : "(off)");
    return out;
}

// The strip under the buttons: 16 points below them (the item spacing and
// the 6-point gap), 20 tall, across the card.
Box status_strip(const Frame& f) {
    for (const char* label : kActionLabels) {
        if (auto b = button(f, label)) {
            const float top = b->box.y1 + 16.0f;
            return {AppFixture::kCardOrigin.x, top, AppFixture::kCardOrigin.x + 800.0f, top + 20.0f};
        }
    }
    return {};
}

// The status line's text, when one is drawn.
const Text* status_line(const Frame& f) {
    const Box strip = status_strip(f);
    for (const auto& t : f.texts)
        if (strip.contains(t.box.centre())) return &t;
    return nullptr;
}

std::string status_of(const Frame& f) {
    const Text* t = status_line(f);
    return t ? t->text : "";
}

// Whether a tooltip (texts clipped to a window other than the card's) reads
// `whole`; a line break may take the place of a blank.
bool tooltip_reads(const Frame& f, const std::string& whole) {
    const Text* caption = f.text("INSTALL FOLDER");
    if (caption == nullptr) return false;
    std::string lines;
    for (const auto& t : f.texts)
        if (!testing::near(t.clip, caption->clip)) lines += t.text;
    std::string want = whole;
    std::erase(want, ' ');
    std::erase(lines, ' ');
    return lines == want;
}

// ---- the card without workers ---------------------------------------------------------

class AppCardTest : public AppFixture {
public:
    void SetUp() override {
        AppFixture::SetUp();
        make_app();
    }
    Frame drawn_only() { return frame(false); }
    Frame click_drawn_only(const Frame& shown, std::string_view label) { return click(shown, label, false); }
};

TEST_F(AppCardTest, BeforeAnyJobTheCardHasItsRowsItsGapsAndItsLeastHeight) {
    const float row = text_style_size(TextStyle::Button) + 16.0f;  // the interaction height: 30.375
    const float x0 = kCardOrigin.x;
    const float y0 = kCardOrigin.y;
    const Frame f = frame();

    const Text* caption = f.text("INSTALL FOLDER");
    ASSERT_NE(caption, nullptr) << ::testing::PrintToString(f.all_texts());
    EXPECT_EQ(caption->size, 11.0f);
    EXPECT_EQ(caption->colour, drawn(MUTED));
    EXPECT_EQ(caption->pos.x, x0);
    EXPECT_NEAR(caption->pos.y, y0 + (row - 11.0f) / 2, 0.5f);

    // "Change…" at the row's right end: its label plus the padding, centred on the row.
    const auto change = button(f, "Change…");
    ASSERT_TRUE(change.has_value());
    EXPECT_TRUE(change->enabled);
    EXPECT_FLOAT_EQ(change->box.x1, x0 + 800.0f);
    EXPECT_FLOAT_EQ(change->box.height(), row);
    EXPECT_FLOAT_EQ(change->box.y0, y0);
    EXPECT_FLOAT_EQ(change->box.width(), change_folder_button_size().x);

    // 2 points after the row (beyond the item spacing of 10): the folder.
    const Text* folder = f.text(default_install().string());
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->size, 13.0f);
    EXPECT_EQ(folder->colour, drawn(TEXT));
    EXPECT_NEAR(folder->pos.y, y0 + row + 10 + 2, 0.5f);

    // No phase yet: 12 + 34 + 14 points in its place, then the action area.
    EXPECT_EQ(f.text("Connecting"), nullptr);
    const auto install = button(f, "Install");
    ASSERT_TRUE(install.has_value());
    EXPECT_EQ(actions(f), "Install");
    EXPECT_FLOAT_EQ(install->box.y0, y0 + row + 10 + 2 + 13 + 10 + 12 + 34 + 14);
    EXPECT_FLOAT_EQ(install->box.width(), 190.0f);
    EXPECT_FLOAT_EQ(install->box.height(), 46.0f);
    EXPECT_FLOAT_EQ(install->box.x0, x0 + (800.0f - 190.0f) / 2);
    EXPECT_EQ(f.text("Install")->size, 19.0f);
    EXPECT_EQ(status_line(f), nullptr);

    // What it holds is 207.375 points tall; the card keeps its least height.
    EXPECT_FLOAT_EQ(card_height, kCardMinHeight);
}

TEST_F(AppCardTest, APhaseShowsItsHeadingDetailAndBar) {
    const float row = text_style_size(TextStyle::Button) + 16.0f;
    const float x0 = kCardOrigin.x;
    const float phase_top = kCardOrigin.y + row + 10 + 2 + 13 + 10 + 12;
    app->progress = progress::Checking{3, 120};
    const Frame f = frame();

    const Text* heading = f.text("Checking files");
    ASSERT_NE(heading, nullptr) << ::testing::PrintToString(f.all_texts());
    EXPECT_EQ(heading->size, 13.0f);
    EXPECT_EQ(heading->colour, drawn(TEXT));
    EXPECT_EQ(heading->pos.x, x0);
    EXPECT_NEAR(heading->pos.y, phase_top + (row - 13) / 2, 0.5f);
    const Text* detail = f.text("3 / 120");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->colour, drawn(MUTED));
    EXPECT_NEAR(detail->box.x1, x0 + 800.0f, 1.5f) << "the detail ends at the row's right end";
    EXPECT_NEAR(detail->pos.y, heading->pos.y, 0.01f);

    // The bar 6 points below the row, the whole width, 10 tall; 2.5 % filled.
    const float bar_top = phase_top + row + 10 + 6;
    const Box track{x0, bar_top, x0 + 800.0f, bar_top + 10};
    const auto fills = f.fills_inside(track.expanded(0.01f));
    ASSERT_GE(fills.size(), 2u);
    EXPECT_TRUE(testing::near(fills[0]->box, track)) << ::testing::PrintToString(fills[0]->box);
    EXPECT_NEAR(fills[1]->box.x1, x0 + 800.0f * (3.0f / 120.0f), 0.01f);

    // Busy: Cancel alone, 14 points below the bar; Change… disabled.
    const auto cancel = button(f, "Cancel");
    ASSERT_TRUE(cancel.has_value());
    EXPECT_EQ(actions(f), "Cancel");
    EXPECT_FLOAT_EQ(cancel->box.y0, bar_top + 10 + 10 + 14);
    EXPECT_FLOAT_EQ(cancel->box.width(), 140.0f);
    EXPECT_FLOAT_EQ(cancel->box.x0, x0 + (800.0f - 140.0f) / 2);
    EXPECT_FALSE(button(f, "Change…")->enabled);
    EXPECT_FLOAT_EQ(card_height, cancel->box.y1 + 16 + 20 - kCardOrigin.y);
    EXPECT_GT(card_height, kCardMinHeight);
}

TEST_F(AppCardTest, TheButtonsOfEachSituation) {
    const fs::path game = put_client(tmp / "client");
    struct Case {
        const char* name;
        std::optional<Progress> progress;
        bool game_there;
        PatchState state;
        const char* buttons;
    };
    using namespace progress;
    const Case cases[] = {
        {"first start, no client", std::nullopt, false, PatchState::Unchecked, "Install"},
        {"install running", Downloading{1, 9}, false, PatchState::Unchecked, "Cancel"},
        {"check running", Checking{1, 9}, true, PatchState::Running, "Cancel"},
        {"check passed", Done{}, true, PatchState::UpToDate, "Play Reinstall"},
        {"check failed", Failed{"x"}, true, PatchState::Failed, "Update Reinstall"},
        {"client there, unchecked", Failed{"x"}, true, PatchState::Unchecked, "Update(off) Reinstall"},
        {"install failed, no client", Failed{"x"}, false, PatchState::Unchecked, "Retry"},
        {"game gone after a passed check", Done{}, false, PatchState::UpToDate, "Install"},
        {"game gone, state still up to date, never a job", std::nullopt, false, PatchState::UpToDate, "Install"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->progress = c.progress;
        app->patch_state = c.state;
        app->config.game_exe = c.game_there ? std::optional(game) : std::optional(tmp / "gone/system/l2.exe");
        const Frame f = drawn_only();
        EXPECT_EQ(actions(f), c.buttons) << ::testing::PrintToString(f.all_texts());
        EXPECT_EQ(button(f, "Change…")->enabled, !is_busy(c.progress));
    }
}

TEST_F(AppCardTest, ThePlayRowIsCentredOrStartsAtTheLeftEdge) {
    app->config.game_exe = put_client(tmp / "client");
    app->patch_state = PatchState::UpToDate;
    app->progress = progress::Done{};
    for (const float width : {800.0f, 341.0f, 340.0f, 300.0f}) {
        SCOPED_TRACE(width);
        card_width = width;
        const Frame f = drawn_only();
        const auto play = button(f, "Play");
        const auto reinstall = button(f, "Reinstall");
        ASSERT_TRUE(play && reinstall);
        EXPECT_FLOAT_EQ(play->box.x0, kCardOrigin.x + std::max(0.0f, (width - 340.0f) / 2));
        EXPECT_FLOAT_EQ(play->box.width(), 190.0f);
        EXPECT_FLOAT_EQ(reinstall->box.x0, play->box.x1 + 10.0f);
        EXPECT_FLOAT_EQ(reinstall->box.width(), 140.0f);
        EXPECT_FLOAT_EQ(reinstall->box.height(), 46.0f);
        EXPECT_EQ(f.text("Play")->size, 19.0f);
        EXPECT_EQ(f.text("Reinstall")->size, text_style_size(TextStyle::Button));
    }
}

TEST_F(AppCardTest, TheStatusLineIsCentredAndColouredByTheLastMessage) {
    struct Case {
        const char* name;
        std::optional<Progress> progress;
        Colour colour;
    };
    const Case cases[] = {
        {"after a failure", progress::Failed{"x"}, DANGER},
        {"after a passed check", progress::Done{}, MUTED},
        {"before any job", std::nullopt, MUTED},
        {"while a job runs", progress::Checking{1, 2}, MUTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->progress = c.progress;
        app->status = "bad status from somewhere";
        const Frame f = drawn_only();
        const Text* t = status_line(f);
        ASSERT_NE(t, nullptr) << ::testing::PrintToString(f.all_texts());
        EXPECT_EQ(t->text, "bad status from somewhere");
        EXPECT_EQ(t->size, 13.0f);
        EXPECT_EQ(t->colour, drawn(c.colour));
        const Box strip = status_strip(f);
        EXPECT_NEAR(t->box.centre().x, strip.centre().x, 1.0f);
        EXPECT_NEAR(t->pos.y, strip.y0 + (20 - 13) / 2.0f, 0.5f);
    }
    // Without a text the strip stays: the card keeps its height.
    app->progress = progress::Checking{1, 2};
    (void)drawn_only();
    const float with_text = card_height;
    app->status.reset();
    const Frame f = drawn_only();
    EXPECT_EQ(status_line(f), nullptr);
    EXPECT_EQ(card_height, with_text);
}

TEST_F(AppCardTest, LongTextsEndInAnEllipsisAndShowWholeOnHover) {
    const std::string long_folder = (tmp / std::string(200, 'd')).string();
    const std::string long_status = "failed to start " + std::string(150, 's') + ": Permission denied (os error 13)";
    app->config.install_dir = long_folder;
    app->status = long_status;
    app->progress = progress::Done{};
    Frame f = drawn_only();

    const auto cut_of = [&](const Frame& fr, const std::string& whole) -> const Text* {
        for (const auto& t : fr.texts)
            if (t.text.ends_with("…") && whole.starts_with(t.text.substr(0, t.text.size() - 3))) return &t;
        return nullptr;
    };
    const Text* folder = cut_of(f, long_folder);
    ASSERT_NE(folder, nullptr) << ::testing::PrintToString(f.all_texts());
    EXPECT_LE(folder->box.x1, kCardOrigin.x + 800.0f);
    EXPECT_GT(folder->box.x1, kCardOrigin.x + 780.0f);
    const Text* status = cut_of(f, long_status);
    ASSERT_NE(status, nullptr);
    EXPECT_LE(status->box.x1, kCardOrigin.x + 800.0f);
    EXPECT_EQ(f.text(long_folder), nullptr);

    // Hovering a cut text shows it whole, wrapped, once the tooltip has
    // been laid out (Dear ImGui shows a new tooltip from its second frame).
    for (const auto& [cut, whole] : {std::pair{folder->box.centre(), long_folder}, {status->box.centre(), long_status}}) {
        headless.move_to(cut);
        (void)drawn_only();
        f = drawn_only();
        EXPECT_TRUE(tooltip_reads(f, whole)) << ::testing::PrintToString(f.all_texts());
    }

    // A folder that fits shows no tooltip; a status line always does.
    app->config.install_dir = "/games/velmora";
    app->status = "Client is up to date.";
    headless.move_away();
    f = drawn_only();
    headless.move_to(f.text("/games/velmora")->box.centre());
    (void)drawn_only();
    f = drawn_only();
    EXPECT_FALSE(tooltip_reads(f, "/games/velmora")) << ::testing::PrintToString(f.all_texts());
    headless.move_to(status_line(f)->box.centre());
    (void)drawn_only();
    f = drawn_only();
    EXPECT_TRUE(tooltip_reads(f, "Client is up to date.")) << ::testing::PrintToString(f.all_texts());
}

// Vertices the frame's draw lists have room for. Dear ImGui reserves room
// for every character of a text it is handed, so this is what a text too
// long to show makes a frame do.
int vertex_room() {
    const ImDrawData* data = ImGui::GetDrawData();
    int room = 0;
    for (int i = 0; i < data->CmdListsCount; ++i) room += data->CmdLists[i]->VtxBuffer.Capacity;
    return room;
}

// A hostile text (a file name or an error of many megabytes) costs a frame
// what the part of it that shows does: the status line, the phase's heading
// and the tooltip hand Dear ImGui only a bounded start of it, and draw what
// a shorter text that still overflows draws.
TEST_F(AppCardTest, AHugeTextCostsAFrameNoMoreThanWhatShows) {
    const std::string huge = "data/" + std::string(std::size_t{4} << 20, 'y');
    const std::string overflowing = huge.substr(0, 3000);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> show;
    };
    const Case cases[] = {
        {"the status line", [&](const std::string& t) { app->status = t; }},
        {"the phase's heading", [&](const std::string& t) { app->progress = progress::Updating{t, 1, 2}; }},
    };
    // Far more than a whole window of text needs, far less than one
    // vertex for each character of the huge text.
    constexpr int kEnoughRoom = 200'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->status.reset();
        app->progress = progress::Done{};
        headless.move_away();
        c.show(overflowing);
        const Frame shorter = drawn_only();
        c.show(huge);
        const Frame f = drawn_only();
        EXPECT_LT(vertex_room(), kEnoughRoom);
        EXPECT_EQ(f.all_texts(), shorter.all_texts());
    }

    // Hovered, the status shows its start in a tooltip, marked cut.
    app->status = huge;
    headless.move_to(status_line(drawn_only())->box.centre());
    (void)drawn_only();
    const Frame hovered = drawn_only();
    EXPECT_LT(vertex_room(), kEnoughRoom);
    EXPECT_TRUE(tooltip_reads(hovered, huge.substr(0, layout::kMostTooltipCharacters) + "…"));
}

TEST_F(AppCardTest, AFolderThatIsNotUnicodeShowsReplacementCharacters) {
    app->config.install_dir = fs::path(std::string("/games/caf\xE9/x"));
    const Frame f = drawn_only();
    EXPECT_NE(f.text("/games/caf\uFFFD/x"), nullptr) << ::testing::PrintToString(f.all_texts());
}

TEST_F(AppCardTest, PlayStartsTheGameAndShowsTheOutcome) {
    const fs::path exe = put_client(tmp / "client");
    app->config.game_exe = exe;
    app->patch_state = PatchState::UpToDate;
    app->progress = progress::Done{};
    app->status = "Client is up to date.";
    Frame f = drawn_only();
    f = click_drawn_only(f, "Play");
    ASSERT_EQ(os.shell_calls.size(), 1u);
    EXPECT_EQ(os.shell_calls[0].file, exe);
    EXPECT_EQ(os.shell_calls[0].argument, std::string("IP=") + build_config::GAME_SERVER_IP);
    EXPECT_EQ(os.shell_calls[0].working_dir, tmp / "client/system");
    // The same frame shows the outcome: an empty line, the launcher still there to play again.
    EXPECT_EQ(status_of(f), "");
    EXPECT_EQ(actions(f), "Play Reinstall");

    os.shell_answer = std::unexpected(platform::ShellStartError{.os_code = 8});
    f = click_drawn_only(f, "Play");
    EXPECT_EQ(os.shell_calls.size(), 2u);
    const Text* t = status_line(f);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, "failed to start " + exe.string() + ": Exec format error (os error 8)");
    EXPECT_EQ(t->colour, drawn(MUTED)) << "a game-start error after a passed check is no job failure";
    EXPECT_EQ(actions(f), "Play Reinstall");
    EXPECT_EQ(app->job, JobKind::None);
}

TEST_F(AppCardTest, DisabledAndBusyButtonsDoNothing) {
    app->config.game_exe = put_client(tmp / "client");
    app->progress = progress::Done{};
    app->patch_state = PatchState::Unchecked;
    Frame f = drawn_only();
    ASSERT_EQ(actions(f), "Update(off) Reinstall");
    f = click_drawn_only(f, "Update");
    EXPECT_EQ(app->job, JobKind::None);
    EXPECT_FALSE(app->rx.has_value());

    // While busy, Change… is disabled and Cancel only sets the flag.
    app->progress = progress::Checking{1, 3};
    f = drawn_only();
    f = click_drawn_only(f, "Change…");
    EXPECT_THAT(os.pick_calls, IsEmpty());
    f = click_drawn_only(f, "Cancel");
    EXPECT_TRUE(is_cancelled(app->cancel));
    EXPECT_EQ(app->progress, Progress(progress::Checking{1, 3}));
    EXPECT_EQ(actions(f), "Cancel");
    EXPECT_EQ(app->job, JobKind::None);
}

TEST_F(AppCardTest, ChangePicksAFolderAndTheSameFrameShowsWhatIsThere) {
    put_client(tmp / "library/client");
    app->progress = progress::Failed{"Cancelled"};
    app->status = "Cancelled";
    Frame f = drawn_only();
    ASSERT_EQ(actions(f), "Retry");

    // Cancelled: nothing changes and nothing is written.
    f = click_drawn_only(f, "Change…");
    ASSERT_EQ(os.pick_calls.size(), 1u);
    EXPECT_EQ(os.pick_calls[0].title, "Choose install folder");
    EXPECT_EQ(os.pick_calls[0].start, default_install());
    EXPECT_EQ(app->config.install_dir, default_install());
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_EQ(actions(f), "Retry");

    // A folder whose subfolder holds the client.
    os.picks = {tmp / "library"};
    f = click_drawn_only(f, "Change…");
    EXPECT_EQ(app->config.install_dir, tmp / "library");
    EXPECT_EQ(app->config.game_exe, tmp / "library/client/system/l2.exe");
    EXPECT_NE(f.text((tmp / "library").string()), nullptr) << "the folder row already shows it";
    EXPECT_EQ(actions(f), "Update(off) Reinstall");
    EXPECT_EQ(status_of(f), "Cancelled");
    EXPECT_TRUE(fs::is_regular_file(settings_file()));

    // A folder without a client after a failure: Retry, the old text stays.
    os.picks = {tmp / "empty"};
    f = click_drawn_only(f, "Change…");
    EXPECT_EQ(actions(f), "Retry");
    EXPECT_EQ(status_of(f), "Cancelled");
    EXPECT_EQ(status_line(f)->colour, drawn(DANGER));
    EXPECT_EQ(app->job, JobKind::None);
}

// ---- the typical screens, reached through real jobs ------------------------------------

class AppScreenTest : public AppFixture {};

// ctest-label threaded: AppScreenTest
TEST_F(AppScreenTest, FirstRunInstallCheckAndPlay) {
    publish_client();
    make_app();
    Frame f = frame();
    EXPECT_EQ(actions(f), "Install");
    EXPECT_EQ(status_of(f), "");

    f = click(f, "Install");
    EXPECT_EQ(app->job, JobKind::Install);
    // The frame that handles the install's end: the check has started and
    // the notice shows while it runs.
    f = screen_until([&] { return app->job == JobKind::Patch; });
    EXPECT_EQ(actions(f), "Cancel");
    EXPECT_EQ(status_of(f), "Installation complete. Launcher moved to the game folder.");
    EXPECT_EQ(status_line(f)->colour, drawn(MUTED));
    EXPECT_NE(f.text("Connecting"), nullptr);

    f = screen_until([&] { return !app->rx.has_value(); });
    EXPECT_EQ(actions(f), "Play Reinstall");
    EXPECT_EQ(status_of(f), "Client is up to date.");
    EXPECT_EQ(status_line(f)->colour, drawn(MUTED));
    EXPECT_NE(f.text("Ready to play"), nullptr);

    f = click(f, "Play");
    ASSERT_EQ(os.shell_calls.size(), 1u);
    EXPECT_EQ(os.shell_calls[0].file, default_install() / "system/l2.exe");
    EXPECT_EQ(status_of(f), "");
    EXPECT_EQ(actions(f), "Play Reinstall");
}

TEST_F(AppScreenTest, AFailedCheckOffersUpdateWhichChecksAgain) {
    put_client(default_install());
    make_app();  // the manifest is not published yet: 404
    Frame f = screen_until([&] { return app->patch_state == PatchState::Failed; });
    EXPECT_EQ(actions(f), "Update Reinstall");
    const std::string failure =
        "bad status from " + server.url("/client/manifest.json") + ": HTTP status client error (404 Not Found)";
    EXPECT_EQ(status_of(f), failure);
    EXPECT_EQ(status_line(f)->colour, drawn(DANGER));
    EXPECT_NE(f.text("Failed"), nullptr);

    publish_manifest();
    f = click(f, "Update");
    EXPECT_EQ(app->patch_state, PatchState::Running);
    EXPECT_EQ(status_of(f), "") << "the check's start empties the line in the same frame";
    f = screen_until([&] { return !app->rx.has_value(); });
    EXPECT_EQ(actions(f), "Play Reinstall");
    EXPECT_EQ(status_of(f), "Client is up to date.");
}

// A job whose first answer stalls: Cancel shows, its click only sets the
// flag, and once the answer comes the worker ends as cancelled.
class AppCancelTest : public AppScreenTest {
public:
    void cancel_while_waiting_for(const char* path, const std::function<void()>& start, const char* after) {
        HttpServer::Route stalled;
        // The check meets the flag at its first entry, the install at its first read.
        stalled.body = std::make_shared<const std::string>(
            testing::manifest_json({testing::entry_for("system/l2.exe", kGame)}));
        stalled.mode = HttpServer::Mode::StallBeforeHeaders;
        server.serve(path, stalled);
        make_app();
        start();
        ASSERT_TRUE(server.wait_for_requests(1));
        Frame f = frame();
        ASSERT_EQ(actions(f), "Cancel");
        f = click(f, "Cancel");
        EXPECT_TRUE(is_cancelled(app->cancel));
        EXPECT_EQ(actions(f), "Cancel") << "busy until the worker's last word";
        server.release_stalls();
        f = screen_until([&] { return !app->rx.has_value(); });
        EXPECT_EQ(actions(f), after);
        EXPECT_EQ(status_of(f), "Cancelled");
        EXPECT_EQ(status_line(f)->colour, drawn(DANGER));
    }
};

// ctest-label threaded: AppCancelTest
TEST_F(AppCancelTest, ACancelledCheckOffersUpdate) {
    put_client(default_install());
    // The first frame starts the check by itself.
    cancel_while_waiting_for("/client/manifest.json", [&] { (void)frame(); }, "Update Reinstall");
}

TEST_F(AppCancelTest, ACancelledInstallOffersRetry) {
    cancel_while_waiting_for("/client/client.zip", [&] { (void)click(frame(), "Install"); }, "Retry");
}

TEST_F(AppScreenTest, AFailedInstallShowsRetryOrChecksTheEarlierClient) {
    publish_manifest();  // no archive: the install fails
    make_app();
    Frame f = click(frame(), "Install");
    f = screen_until([&] { return !app->rx.has_value(); });
    EXPECT_EQ(actions(f), "Retry");
    const std::string failure =
        "bad status from " + server.url("/client/client.zip") + ": HTTP status client error (404 Not Found)";
    EXPECT_EQ(status_of(f), failure);
    EXPECT_EQ(status_line(f)->colour, drawn(DANGER));

    // With a client from before, the failed reinstall is followed by a check.
    put_client(default_install());
    app->config.game_exe = default_install() / "system/l2.exe";
    f = screen_until([&] { return app->patch_state == PatchState::UpToDate && !app->rx; });
    ASSERT_EQ(actions(f), "Play Reinstall");
    f = click(f, "Reinstall");
    EXPECT_EQ(app->job, JobKind::Install);
    f = screen_until([&] { return app->job == JobKind::Patch; });
    EXPECT_EQ(status_of(f), "") << "the check's start clears the install's failure";
    f = screen_until([&] { return !app->rx.has_value(); });
    EXPECT_EQ(actions(f), "Play Reinstall");
    EXPECT_EQ(status_of(f), "Client is up to date.");
    EXPECT_EQ(server.requests("/client/client.zip").size(), 2u);
}

TEST_F(AppScreenTest, APickedFolderIsCheckedOnTheNextFrame) {
    publish_manifest();
    put_client(tmp / "library/client");
    make_app();
    os.picks = {tmp / "library"};
    Frame f = click(frame(), "Change…");
    EXPECT_EQ(actions(f), "Update(off) Reinstall");
    EXPECT_EQ(app->job, JobKind::None);
    f = frame();
    EXPECT_EQ(actions(f), "Cancel");
    EXPECT_EQ(app->patch_state, PatchState::Running);
    f = screen_until([&] { return !app->rx.has_value(); });
    EXPECT_EQ(actions(f), "Play Reinstall");
}

TEST_F(AppScreenTest, BothRowButtonsInOneFrameStartOneJob) {
    publish_manifest();
    const fs::path exe = put_client(default_install());
    make_app();
    ASSERT_TRUE(frames_until([&] { return !app->rx && app->patch_state == PatchState::UpToDate; }));

    // Play and Reinstall: the game starts, no install runs under it.
    app->on_row_clicks({.main = true, .reinstall = true}, true);
    EXPECT_EQ(os.shell_calls.size(), 1u);
    EXPECT_FALSE(app->rx.has_value());
    EXPECT_EQ(app->job, JobKind::Patch);

    // Update and Reinstall: the check alone.
    app->patch_state = PatchState::Failed;
    app->on_row_clicks({.main = true, .reinstall = true}, false);
    EXPECT_EQ(app->job, JobKind::Patch);
    EXPECT_EQ(app->patch_state, PatchState::Running);
    ASSERT_TRUE(frames_until([&] { return !app->rx.has_value(); }));
    EXPECT_THAT(server.requests("/client/client.zip"), IsEmpty());

    // Reinstall alone.
    app->on_row_clicks({.main = false, .reinstall = true}, true);
    EXPECT_EQ(app->job, JobKind::Install);
    EXPECT_EQ(os.shell_calls.size(), 1u);
}

}  // namespace
}  // namespace launcher
