// velmora-launcher.exe itself, the Windows build's end-to-end variant (its
// download host read from the environment), under Wine on a virtual display,
// against the sample client served by the end-to-end tests' nginx: the window
// shows, Install unpacks the client, and the check that follows passes.
#include "support/launcher_process.hpp"
#include "support/local_download_host.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"
#include "support/window_points.hpp"
#include "wine/wine_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::backdrop;
using testing::eventually;
using testing::kWindowTitle;
using testing::painted;
using testing::Rgb;
using testing::Shown;

constexpr int kWidth = 900;
constexpr int kHeight = 520;

// JSON's form of a text: the settings file escapes every backslash.
std::string json_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// A label's middle, as a pixel of the window.
std::pair<int, int> pixel_of(ImVec2 point) { return {static_cast<int>(point.x), static_cast<int>(point.y)}; }

class Launcher {
public:
    Launcher(const testing::WineSession& wine, const testing::LocalDownloadHost& host, const fs::path& exe,
             const fs::path& errors)
        : errors_(errors),
          process_(wine.command(exe, {},
                                {"VELMORA_TEST_MANIFEST_URL=" + host.manifest_url(),
                                 "VELMORA_TEST_ARCHIVE_URL=" + host.archive_url()}),
                   errors) {}

    // Reads its log (standard output) until a line holds `text`; that line.
    std::optional<std::string> wait_for_log(std::string_view text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto line = process_.read_line(left);
            if (!line) return std::nullopt;
            log_ += *line + "\n";
            if (line->find(text) != std::string::npos) return line;
        }
    }

    // What it wrote, for a failure's message.
    [[nodiscard]] std::string output() const {
        return "log:\n" + log_ + "standard error:\n" + testing::read_file(errors_);
    }

    [[nodiscard]] std::optional<int> exited() { return process_.try_wait(); }
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) { return process_.wait_for(timeout); }

private:
    fs::path errors_;
    testing::Subprocess process_;
    std::string log_;
};

class WineLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The prefix lives on between runs: no settings, lock or client of an
        // earlier one may take part.
        fs::remove_all(install);
        fs::remove_all(profile / "AppData/Roaming/velmora");
        fs::create_directories(exe.parent_path());
        fs::copy_file(built, exe);
    }
    void TearDown() override { fs::remove_all(install); }

    testing::TempDir tmp;
    testing::VirtualDisplay display;
    testing::LocalDownloadHost host;
    testing::WineSession wine{display, testing::windows_build() / "wine-prefix-display"};
    const fs::path profile = wine.user_folder();
    const fs::path install = profile / "velmora";
    const fs::path settings = profile / "AppData/Roaming/velmora/config/launcher.json";
    const fs::path built = testing::windows_build() / "e2e/velmora-launcher.exe";
    // Where a player's download would put it.
    const fs::path exe = tmp / "downloads/velmora-launcher.exe";
};

TEST_F(WineLauncherTest, WindowShowsAndInstallUnpacksTheClientWhoseCheckPasses) {
    Launcher launcher(wine, host, exe, tmp / "launcher.err");
    const auto window = display.wait_for_window(kWindowTitle, 120s);
    ASSERT_TRUE(window) << "no window titled \"" << kWindowTitle << "\"\n" << launcher.output();
    const std::optional<Shown> shown = painted(display, *window, "wine-launcher-1-install", 60s);
    ASSERT_TRUE(shown) << "the window never showed its backdrop\n" << launcher.output();
    EXPECT_EQ(shown->at.width, kWidth);
    EXPECT_EQ(shown->at.height, kHeight);
    // The backdrop where nothing covers it, the gold logo over the body's
    // top, and the Install button where the layout puts it.
    for (const auto& [x, y] : {std::pair{16, 1}, {12, 300}, {880, 470}, {kWidth - 17, kHeight - 2}}) {
        SCOPED_TRACE(::testing::Message() << "backdrop pixel " << x << "," << y);
        EXPECT_LE(shown->at_window(x, y).distance(backdrop().at(x, y)), 4) << shown->at_window(x, y);
    }
    EXPECT_GT(testing::largest_difference(*shown, 170, 8, 730, 168), 80) << "no logo";
    const auto [install_x, install_y] = pixel_of(testing::label_centre("Install"));
    EXPECT_GT(shown->at_window(install_x - 70, install_y).distance(backdrop().at(install_x - 70, install_y)), 60)
        << "no Install button";

    const bool clicked = display.click(shown->at.x + install_x, shown->at.y + install_y);
    ASSERT_TRUE(clicked);
    const auto files = host.published_files();
    const auto done = launcher.wait_for_log("patch complete: ", 180s);
    ASSERT_TRUE(done) << "no check after the install\n" << launcher.output();
    EXPECT_NE(done->find("patch complete: " + std::to_string(files.size()) + " files checked, 0 downloaded, 0 bytes"),
              std::string::npos)
        << *done;

    EXPECT_EQ(host.differences(install), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(install / ".launcher-cache/client.zip"));
    // Moved, or copied when the install folder lies on another file system,
    // beside the client.
    EXPECT_EQ(testing::read_file(install / "velmora-launcher.exe"), testing::read_file(built));
    const std::string saved = testing::read_file(settings);
    const std::string install_name = "C:\\users\\" + profile.filename().string() + "\\velmora";
    EXPECT_NE(saved.find("\"install_dir\": \"" + json_escaped(install_name) + "\""), std::string::npos) << saved;

    // The window offers Play once the check has passed.
    const auto [play_x, play_y] = pixel_of(testing::label_centre("Play", testing::ready_to_play));
    std::optional<Rgb> at_play;
    EXPECT_TRUE(eventually(
        [&] {
            const testing::Picture screen(display.screenshot("wine-launcher-2-ready"));
            at_play = screen.at(shown->at.x + play_x - 60, shown->at.y + play_y);
            return at_play->distance(backdrop().at(play_x - 60, play_y)) > 60;
        },
        30s))
        << "no Play button: " << (at_play ? ::testing::PrintToString(*at_play) : "no screenshot");
    EXPECT_EQ(launcher.exited(), std::nullopt) << launcher.output();
}

// Windows' folder picker runs a message loop of its own: a click on the
// window while it is open reaches the window's input callbacks then, not
// after it has closed, and must be dropped all the same.
TEST_F(WineLauncherTest, AClickOnTheWindowWhileTheFolderPickerIsOpenIsDropped) {
    Launcher launcher(wine, host, exe, tmp / "launcher.err");
    const auto window = display.wait_for_window(kWindowTitle, 120s);
    ASSERT_TRUE(window) << launcher.output();
    const std::optional<Shown> shown = painted(display, *window, "wine-picker-1-window", 60s);
    ASSERT_TRUE(shown) << launcher.output();

    const auto [change_x, change_y] = pixel_of(testing::label_centre("Change…"));
    ASSERT_TRUE(display.click(shown->at.x + change_x, shown->at.y + change_y));
    const auto picker = display.wait_for_window("Choose install folder", 60s);
    ASSERT_TRUE(picker) << "no folder picker\n" << launcher.output();
    (void)display.screenshot("wine-picker-2-open");
    // Wine's picker is several X windows and does not move as one, so the
    // click goes where the picker leaves the window bare: "×", 32 points in
    // from the right edge, in the strip's middle row. Went through, it would
    // end the launcher.
    const int close_x = shown->at.x + kWidth - 32;
    const int close_y = shown->at.y + 19;
    const auto covers = [&](const std::string& id) {
        const auto g = display.geometry(id);
        return g && close_x >= g->x && close_x < g->x + g->width && close_y >= g->y && close_y < g->y + g->height;
    };
    for (const auto& id : display.windows("Choose install folder")) ASSERT_FALSE(covers(id)) << "the picker hides ×";
    ASSERT_TRUE(display.click(close_x, close_y));
    // After a click elsewhere Wine may keep the keys from the picker: then
    // its Cancel, 39 by 17 pixels in from its lower right corner, closes it.
    const auto gone = [&] { return !display.has_window("Choose install folder"); };
    ASSERT_TRUE(display.press(*picker, {"Escape"}));
    if (!eventually(gone, 10s)) {
        (void)display.screenshot("wine-picker-3-still-open");
        std::optional<testing::VirtualDisplay::Geometry> largest;
        for (const auto& id : display.windows("Choose install folder"))
            if (const auto g = display.geometry(id); g && (!largest || g->width * g->height > largest->width * largest->height))
                largest = g;
        ASSERT_TRUE(largest);
        ASSERT_TRUE(display.click(largest->x + largest->width - 39, largest->y + largest->height - 17));
    }
    ASSERT_TRUE(eventually(gone, 30s)) << "the picker stays open";

    // The launcher stays, and a click on × now still ends it: the window
    // takes clicks again once the picker has closed.
    ASSERT_EQ(launcher.wait_for_exit(5s), std::nullopt) << launcher.output();
    ASSERT_TRUE(display.click(close_x, close_y));
    EXPECT_NE(launcher.wait_for_exit(30s), std::nullopt) << launcher.output();
}

TEST_F(WineLauncherTest, ASecondLauncherShowsTheMessageBoxAndEndsWithoutAWindow) {
    Launcher first(wine, host, exe, tmp / "first.err");
    const auto window = display.wait_for_window(kWindowTitle, 120s);
    ASSERT_TRUE(window) << first.output();
    ASSERT_TRUE(painted(display, *window, "wine-second-1-first", 60s)) << first.output();

    Launcher second(wine, host, exe, tmp / "second.err");
    // The box has the window's title for its caption: it is the other one.
    std::optional<std::string> box;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& id : display.windows(kWindowTitle))
                if (id != *window) box = id;
            return box.has_value();
        },
        120s))
        << second.output();
    const auto at = display.geometry(*box);
    ASSERT_TRUE(at);
    EXPECT_LT(at->width, kWidth) << "a second launcher window, not a message box";
    (void)display.screenshot("wine-second-2-message-box");
    // It waits for the player.
    EXPECT_EQ(second.wait_for_exit(1s), std::nullopt);

    ASSERT_TRUE(display.press(*box, {"Return"}));
    EXPECT_EQ(second.wait_for_exit(60s), 0) << second.output();
    EXPECT_EQ(display.windows(kWindowTitle), std::vector<std::string>{*window});
    EXPECT_EQ(first.exited(), std::nullopt) << first.output();
}

}  // namespace
}  // namespace launcher
