// The window's frame and body, drawn headless: the backdrop and its rounded
// corners, the title strip with its glyph buttons, the logo, and the card's
// glass and outline beneath its contents; the window commands that clicks and
// drags send.
#include "app.hpp"

#include "support/app_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace launcher {
namespace {

using testing::AppFixture;
using testing::Box;
using testing::drawn;
using testing::Frame;
using testing::Image;
using Command = testing::FakeGui::Command;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Box kWindow{0, 0, 900, 520};

class AppFrameTest : public AppFixture {
public:
    void SetUp() override {
        AppFixture::SetUp();
        make_app();
    }

    void draw() {
        app->logic();
        app->ui();
    }
    Frame window() {
        return headless.frame([&] { draw(); });
    }
    Frame window_frames(int n) {
        return headless.frames(n, [&] { draw(); });
    }

    static const Image* image_of(const Frame& f, const TextureHandle& texture) {
        for (const Image& i : f.images)
            if (i.texture == texture.id()) return &i;
        return nullptr;
    }

    // The place of a glyph as drawn.
    static ImVec2 glyph_centre(const Frame& f, const char* glyph) {
        const testing::Text* t = f.text(glyph);
        EXPECT_NE(t, nullptr) << glyph << " not drawn; texts: " << ::testing::PrintToString(f.all_texts());
        return t != nullptr ? t->box.centre() : ImVec2(-100, -100);
    }

    // The fill painted over the glyph's button, if any.
    static const testing::Fill* tint_over(const Frame& f, const char* glyph) {
        const testing::Text* t = f.text(glyph);
        if (t == nullptr) return nullptr;
        for (const testing::Fill& fill : f.fills)
            if (fill.box.contains(t->box.centre()) && fill.box.y1 <= 38.0f) return &fill;
        return nullptr;
    }

    // Presses at `from`, moves by `steps` (each from `from`) one frame each,
    // releases: the commands sent.
    std::vector<Command> press_move_release(ImVec2 from, const std::vector<ImVec2>& steps) {
        gui->clear_commands();
        headless.move_to(from);
        window();
        headless.press();
        window();
        for (const ImVec2 step : steps) {
            headless.move_to(from + step);
            window();
        }
        headless.release();
        window();
        headless.move_away();
        window();
        return gui->commands();
    }
};

TEST_F(AppFrameTest, TheBackdropCoversTheWindowWithRoundedCornersBeneathEverything) {
    const Frame f = window_frames(2);
    const Image* backdrop = image_of(f, app->backdrop);
    ASSERT_NE(backdrop, nullptr);
    EXPECT_TRUE(testing::near(backdrop->box, kWindow));
    EXPECT_TRUE(testing::near(backdrop->uv, Box{0, 0, 1, 1}));
    EXPECT_EQ(backdrop->tint, (testing::Rgba{255, 255, 255, 255}));
    EXPECT_EQ(backdrop->order, 0) << "painted first, so everything else lies above it";

    // Each corner is an arc of radius 16: no vertex lies outside it, so the
    // window stays transparent there; the straight edges reach its ends.
    ASSERT_TRUE(backdrop->rounded);
    struct Corner {
        ImVec2 centre;
        ImVec2 outward;  // towards the corner
    };
    for (const Corner c : {Corner{{16, 16}, {-1, -1}}, Corner{{884, 16}, {1, -1}}, Corner{{16, 504}, {-1, 1}},
                           Corner{{884, 504}, {1, 1}}}) {
        SCOPED_TRACE(::testing::Message() << "corner at " << c.centre.x << ", " << c.centre.y);
        bool reaches_side = false;
        bool reaches_top_or_bottom = false;
        for (const ImVec2 v : backdrop->vertices) {
            const float dx = (v.x - c.centre.x) * c.outward.x;
            const float dy = (v.y - c.centre.y) * c.outward.y;
            if (dx > 1e-3f && dy > 1e-3f) {
                EXPECT_LE(std::hypot(dx, dy), 16.0f + 1e-3f) << v.x << ", " << v.y;
            }
            reaches_side |= std::abs(dx - 16) < 1e-3f && std::abs(dy) < 1e-3f;
            reaches_top_or_bottom |= std::abs(dy - 16) < 1e-3f && std::abs(dx) < 1e-3f;
        }
        EXPECT_TRUE(reaches_side);
        EXPECT_TRUE(reaches_top_or_bottom);
    }
}

TEST_F(AppFrameTest, TheLogoIsCentredAtTheTopOfTheBody) {
    const Frame f = window_frames(2);
    const Image* logo = image_of(f, app->logo);
    ASSERT_NE(logo, nullptr);
    // 560 × 160.16 points, across the 832-point body, 8 points below the top.
    EXPECT_TRUE(testing::near(logo->box, Box{170, 8, 730, 8 + 160.16f})) << ::testing::PrintToString(logo->box);
    EXPECT_TRUE(testing::near(logo->uv, Box{0, 0, 1, 1}));
    EXPECT_EQ(logo->tint, (testing::Rgba{255, 255, 255, 255}));
    EXPECT_FALSE(logo->rounded);
}

TEST_F(AppFrameTest, TheCardSpansTheBodyWithItsGlassAndOutlineBeneathItsContents) {
    const Frame f = window_frames(2);
    const Image* glass = image_of(f, app->glass);
    ASSERT_NE(glass, nullptr);
    // The card's content starts 14 points inside the glass and 16 from its
    // left edge, where the card tests place it.
    EXPECT_FLOAT_EQ(glass->box.x0, 34.0f);
    EXPECT_FLOAT_EQ(glass->box.x1, 866.0f);
    EXPECT_FLOAT_EQ(glass->box.y0, kCardOrigin.y - 14.0f);
    EXPECT_FLOAT_EQ(glass->box.height(), 262.0f) << "234 of content at the least, and the margins";
    EXPECT_TRUE(glass->rounded);
    EXPECT_TRUE(testing::near(glass->uv, Box{0, 0, 1, 1}));

    const testing::Stroke* outline = nullptr;
    for (const testing::Stroke& s : f.strokes)
        if (s.colour == drawn(translucent(WARM_LINE, 46))) outline = &s;
    ASSERT_NE(outline, nullptr);
    EXPECT_NEAR(outline->thickness, 1.0f, 1e-3f);
    // Without anti-aliasing Dear ImGui sets the lower right of an outline's
    // path 0.49 rather than 0.5 inside: a hundredth of a point.
    EXPECT_TRUE(testing::near(outline->outer(), glass->box, 0.02f)) << "the stroke lies inside the card's edge: "
                                                             << ::testing::PrintToString(outline->outer());

    // Everything the card holds is painted after its glass and outline, and
    // lies within them.
    const std::vector<std::string> contents = {"INSTALL FOLDER", "Change…", default_install().string(), "Install"};
    for (const std::string& label : contents) {
        SCOPED_TRACE(label);
        const testing::Text* t = f.text(label);
        ASSERT_NE(t, nullptr) << ::testing::PrintToString(f.all_texts());
        EXPECT_GT(t->order, glass->order);
        EXPECT_GT(t->order, outline->order);
        EXPECT_TRUE(glass->box.contains({t->box.x0, t->box.y0}) && glass->box.contains({t->box.x1, t->box.y1}));
    }
    for (const testing::Fill& fill : f.fills) {
        if (fill.box.overlaps(glass->box)) {
            EXPECT_GT(fill.order, outline->order) << ::testing::PrintToString(fill.box);
        }
    }
}

TEST_F(AppFrameTest, TheGlyphsSitAtTheStripsRightEnd) {
    const Frame f = window_frames(2);
    const testing::Text* close = f.text("×");
    const testing::Text* minimise = f.text("—");
    ASSERT_NE(close, nullptr);
    ASSERT_NE(minimise, nullptr);
    for (const testing::Text* t : {close, minimise}) {
        EXPECT_EQ(t->size, 15.0f);
        EXPECT_EQ(t->colour, drawn(TEXT)) << "the glyphs keep the default text colour";
        EXPECT_NEAR(t->box.centre().y, 19.0f, 1.5f) << "centred in the strip's 26-point row";
    }
    EXPECT_LT(minimise->box.x1, close->box.x0);
    // Each button is its glyph and the theme's padding (14 a side), so the
    // glyph's centre lies at half a button from the row's right end.
    const float close_width = close->box.width();
    EXPECT_NEAR(close->box.centre().x, 888.0f - (close_width + 28.0f) / 2.0f, close_width / 2.0f + 1.0f);
    // Nothing of the buttons' own frames shows at rest.
    EXPECT_EQ(tint_over(f, "×"), nullptr);
    EXPECT_EQ(tint_over(f, "—"), nullptr);
}

TEST_F(AppFrameTest, HoveringAGlyphFadesInItsTint) {
    struct Case {
        const char* glyph;
        Colour colour;
        Colour tint;  // the full tint, premultiplied
    };
    const Case cases[] = {{"×", DANGER, Colour{49, 24, 24, 56}}, {"—", MUTED, Colour{40, 38, 36, 56}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.glyph);
        EXPECT_EQ(faded(c.colour, 0.22f), c.tint);
        headless.move_away();
        const Frame rest = window_frames(12);
        const ImVec2 at = glyph_centre(rest, c.glyph);

        headless.move_to(at);
        const Frame first = window();
        const testing::Fill* partial = tint_over(first, c.glyph);
        ASSERT_NE(partial, nullptr);
        EXPECT_GT(partial->colour.a, 0);
        EXPECT_LT(partial->colour.a, drawn(c.tint).a) << "a 64th of a second into a 0.12 s fade";
        EXPECT_TRUE(first.repaint_requested) << "the fade asks for the next frame itself";

        const Frame full = window_frames(8);
        const testing::Fill* tint = tint_over(full, c.glyph);
        ASSERT_NE(tint, nullptr);
        EXPECT_EQ(tint->colour, drawn(c.tint));
        EXPECT_TRUE(tint->uniform);
        EXPECT_GT(tint->order, full.text(c.glyph)->order) << "painted over the button, after it";
        EXPECT_LE(tint->box.y1, 38.0f);
        EXPECT_FALSE(window().repaint_requested) << "a finished fade asks for nothing";

        headless.move_away();
        const Frame gone = window_frames(8);
        EXPECT_EQ(tint_over(gone, c.glyph), nullptr);
    }
}

TEST_F(AppFrameTest, ClickingAGlyphSendsItsCommand) {
    struct Case {
        const char* glyph;
        Command command;
    };
    for (const Case c : {Case{"×", Command::Close}, Case{"—", Command::Minimise}}) {
        SCOPED_TRACE(c.glyph);
        const ImVec2 at = glyph_centre(window_frames(2), c.glyph);
        gui->clear_commands();
        headless.click(at, [&] { draw(); });
        headless.move_away();
        window();
        EXPECT_THAT(gui->commands(), ElementsAre(c.command));
    }
}

TEST_F(AppFrameTest, APressThatLeavesTheGlyphBeforeReleaseDoesNothing) {
    const Frame f = window_frames(2);
    for (const char* glyph : {"×", "—"}) {
        SCOPED_TRACE(glyph);
        // Off the button, still inside the strip: neither the command nor a
        // window drag.
        EXPECT_THAT(press_move_release(glyph_centre(f, glyph), {{-120, 0}, {-200, 2}}), IsEmpty());
    }
}

TEST_F(AppFrameTest, DraggingTheStripMovesTheWindowAndAPlainClickDoesNot) {
    struct Case {
        const char* where;
        ImVec2 from;
        std::vector<ImVec2> steps;
        std::vector<Command> sent;
    };
    const std::vector<ImVec2> drag = {{2, 1}, {20, 10}, {40, 20}, {60, 25}};
    const Case cases[] = {
        {"strip, left of the logo", {60, 20}, drag, {Command::BeginDrag, Command::ContinueDrag, Command::ContinueDrag}},
        {"strip, over the logo", {450, 30}, drag, {Command::BeginDrag, Command::ContinueDrag, Command::ContinueDrag}},
        {"strip's last row", {300, 37.5f}, drag, {Command::BeginDrag, Command::ContinueDrag, Command::ContinueDrag}},
        {"plain click in the strip", {300, 20}, {}, {}},
        {"movement within the drag threshold", {300, 20}, {{2, 1}, {3, 2}}, {}},
        {"logo below the strip", {450, 60}, drag, {}},
        {"card", {450, 300}, drag, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(press_move_release(c.from, c.steps), c.sent);
    }
}

}  // namespace
}  // namespace launcher
