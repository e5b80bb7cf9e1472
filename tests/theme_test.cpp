/*
 * Checks the launcher's theme through Dear ImGui: the colour arithmetic behind the palette, the
 * style and fonts that apply_theme and install_theme set up, and the drawing and animation of
 * themed_button and progress_bar. Most tests build a HeadlessGui, run one or more frames through a
 * draw callback, and inspect the returned Frame's recorded fills, strokes and texts, along with
 * their paint order and whether another frame was asked for. Between frames the tests move the
 * pointer, press keys and set the time step, so animation state carries from one frame to the next
 * within one HeadlessGui. Each loop case makes its own HeadlessGui so that no hover, press or
 * flash state leaks into the next case. Expected colours are given premultiplied and passed
 * through drawn to compare with what was painted.
 */
#include "theme.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "embedded.hpp"
#include "gui.hpp"
#include "support/headless_gui.hpp"

namespace launcher {
namespace {

using testing::Box;
using testing::drawn;
using testing::Frame;
using testing::HeadlessGui;
using testing::Rgba;

// ---- colour arithmetic ---------------------------------------------------------------

TEST(ColourTest, TranslucentGivesTheThemeTable) {
    struct Case {
        PlainColour base;
        std::uint8_t alpha;
        Colour want;
    };
    // translucent premultiplies each channel by alpha/255, rounding to the nearest value. WARM at
    // 255 shows WARM itself is {232, 208, 184}, so at alpha 18 the result is 232·18/255 = 16.38 →
    // 16, 208·18/255 = 14.68 → 15, and 184·18/255 = 12.99 → 13.
    const Case cases[] = {
        {WARM, 18, {16, 15, 13, 18}},         {WARM, 20, {18, 16, 14, 20}},
        {WARM, 34, {31, 28, 25, 34}},         {WARM, 40, {36, 33, 29, 40}},
        {WARM, 46, {42, 38, 33, 46}},         {TRACK, 140, {32, 33, 36, 140}},
        {WARM_LINE, 30, {29, 27, 24, 30}},    {WARM_LINE, 40, {38, 35, 32, 40}},
        {WARM_LINE, 46, {44, 41, 37, 46}},    {WARM_LINE, 50, {48, 44, 40, 50}},
        {WARM_LINE, 90, {86, 80, 72, 90}},    {WARM_LINE, 120, {115, 106, 96, 120}},
        {WARM, 255, {232, 208, 184, 255}},    {WARM, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.alpha});
        EXPECT_EQ(translucent(c.base, c.alpha), c.want);
    }
}

TEST(ColourTest, FadedScalesEveryChannelWithHalvesUp) {
    struct Case {
        Colour colour;
        float factor;
        Colour want;
    };
    // faded multiplies all four channels, alpha included, then rounds and clamps to 255. ACCENT is
    // {232, 161, 90, 255}, so at 0.35 the result is 81.2 → 81, 56.35 → 56, 31.5 → 32, and 89.25 →
    // 89. At 2.0, 200 becomes 400 and is clamped to 255.
    const Case cases[] = {
        {ACCENT, 0.35f, {81, 56, 32, 89}},      // selection fill; 31.5 goes up
        {ACCENT, 0.7f, {162, 113, 63, 179}},    // flash ring on the click frame
        {ACCENT, 0.45f, {104, 72, 41, 115}},    // disabled primary fill
        {ACCENT_STROKE, 0.45f, {63, 26, 14, 115}},
        {TEXT_ON_ACCENT, 0.45f, {12, 12, 13, 115}},
        {TEXT, 0.45f, {108, 106, 104, 115}},
        {DANGER, 0.22f, {49, 24, 24, 56}},      // title-bar hover tints
        {MUTED, 0.22f, {40, 38, 36, 56}},
        {ACCENT, 1.0f, ACCENT},
        {ACCENT, 0.0f, {0, 0, 0, 0}},
        {{200, 100, 50, 200}, 2.0f, {255, 200, 100, 255}},  // clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        EXPECT_EQ(faded(c.colour, c.factor), c.want);
    }
}

TEST(ColourTest, LerpRoundsHalvesAwayFromZero) {
    struct Case {
        Colour from, to;
        float t;
        Colour want;
    };
    // From 0 to 255 at t 0.25 gives 63.75, which rounds to 64; the middle cases are the exact
    // midpoints used by the button's hover animation.
    const Case cases[] = {
        {ACCENT, ACCENT_HOVER, 0.5f, {234, 169, 103, 255}},               // half-hovered primary fill
        {ACCENT_STROKE, ACCENT_STROKE_HOVER, 0.5f, {162, 87, 41, 255}},  // and its outline
        {ACCENT, ACCENT_HOVER, 0.0f, ACCENT},
        {ACCENT, ACCENT_HOVER, 1.0f, ACCENT_HOVER},
        // 0.5 and 10.5: a round-half-to-even would give 0 and 10.
        {{0, 11, 0, 0}, {1, 10, 0, 0}, 0.5f, {1, 11, 0, 0}},
        {{0, 0, 0, 0}, {255, 255, 255, 255}, 0.25f, {64, 64, 64, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(lerp_colour(c.from, c.to, c.t), c.want);
    }
}

TEST(ColourTest, ToImguiUnpremultipliesToTheNearest) {
    // to_imgui divides each channel by alpha/255 to undo the premultiplication, so a fully opaque
    // colour comes out unchanged.
    EXPECT_EQ(Rgba::from(to_imgui(ACCENT)), (Rgba{232, 161, 90, 255}));
    // 15 × 255 / 18 = 212.5 goes up; 226.67 and 184.17 to the nearest.
    EXPECT_EQ(Rgba::from(to_imgui({16, 15, 13, 18})), (Rgba{227, 213, 184, 18}));
    // With alpha 0 there is nothing to divide by, and the result is plain zero.
    EXPECT_EQ(to_imgui({0, 0, 0, 0}), 0u);
    // Colour beyond its alpha (not a valid premultiplied colour) saturates.
    EXPECT_EQ(Rgba::from(to_imgui({200, 0, 0, 100})), (Rgba{255, 0, 0, 100}));
}

TEST(ColourTest, Palettes) {
    // The last field is the corner radius, 10 for primary and 8 for secondary; the sixth field is
    // ACCENT in both, and the flash ring's colour follows it.
    const ButtonPalette primary = ButtonPalette::primary();
    EXPECT_EQ(primary, (ButtonPalette{ACCENT, ACCENT_HOVER, ACCENT_STROKE, ACCENT_STROKE_HOVER, TEXT_ON_ACCENT,
                                      ACCENT, 10}));
    const ButtonPalette secondary = ButtonPalette::secondary();
    // Secondary's fills and outlines are translucent WARM at 20 and 40 and WARM_LINE at 50 and
    // 120, as in the first table.
    EXPECT_EQ(secondary, (ButtonPalette{{18, 16, 14, 20}, {36, 33, 29, 40}, {48, 44, 40, 50}, {115, 106, 96, 120},
                                        TEXT, ACCENT, 8}));
}

// ---- style and fonts -------------------------------------------------------------------

TEST(ThemeTest, ApplyThemeRestylesDearImGui) {
    // A default-constructed ImGuiStyle gives a clean target to restyle, and a second one keeps
    // Dear ImGui's defaults to compare against.
    ImGuiStyle style;
    const ImGuiStyle defaults;
    TextStyles text;
    apply_theme(style, text);

    // 14.375 is the 12.5-point button style scaled up by the theme.
    EXPECT_EQ(text.body, 14.375f);
    EXPECT_EQ(text.button, 14.375f);

    const auto colour = [&](ImGuiCol c) { return Rgba::from(ImGui::ColorConvertFloat4ToU32(style.Colors[c])); };
    EXPECT_EQ(colour(ImGuiCol_Text), drawn(TEXT));
    // Window and child backgrounds are fully transparent, so the launcher draws its own backdrop.
    EXPECT_EQ(colour(ImGuiCol_WindowBg).a, 0);
    EXPECT_EQ(colour(ImGuiCol_ChildBg).a, 0);
    // The frame and button fills use translucent WARM at 18, 34 and 46, and the selection colour
    // uses faded ACCENT at 0.35, all matching the tables above.
    for (const ImGuiCol c : {ImGuiCol_FrameBg, ImGuiCol_Button}) EXPECT_EQ(colour(c), drawn({16, 15, 13, 18}));
    for (const ImGuiCol c : {ImGuiCol_FrameBgHovered, ImGuiCol_ButtonHovered})
        EXPECT_EQ(colour(c), drawn({31, 28, 25, 34}));
    for (const ImGuiCol c : {ImGuiCol_FrameBgActive, ImGuiCol_ButtonActive})
        EXPECT_EQ(colour(c), drawn({42, 38, 33, 46}));
    EXPECT_EQ(colour(ImGuiCol_Border), drawn({38, 35, 32, 40}));
    EXPECT_EQ(colour(ImGuiCol_TextSelectedBg), drawn({81, 56, 32, 89}));
    EXPECT_EQ(style.FrameBorderSize, 1.0f);
    EXPECT_EQ(style.FrameRounding, 8.0f);
    EXPECT_EQ(style.ItemSpacing.x, 10.0f);
    EXPECT_EQ(style.ItemSpacing.y, 10.0f);
    EXPECT_EQ(style.FramePadding.x, 14.0f);
    EXPECT_EQ(style.FramePadding.y, 8.0f);

    // What the theme does not name keeps Dear ImGui's default.
    EXPECT_EQ(style.WindowPadding.x, defaults.WindowPadding.x);
    EXPECT_EQ(style.WindowRounding, defaults.WindowRounding);
    EXPECT_EQ(style.Colors[ImGuiCol_PopupBg].w, defaults.Colors[ImGuiCol_PopupBg].w);
    EXPECT_EQ(style.AntiAliasedLines, defaults.AntiAliasedLines);
}

TEST(ThemeTest, InstallingTwiceChangesNothing) {
    // HeadlessGui's constructor already installs the theme, so the call below is the second
    // install; neither the font count nor the spacing may change.
    HeadlessGui h;  // installs the theme once
    const int fonts = ImGui::GetIO().Fonts->Fonts.Size;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    install_theme();
    EXPECT_EQ(text_style_size(TextStyle::Body), 14.375f);
    EXPECT_EQ(text_style_size(TextStyle::Button), 14.375f);
    EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, spacing);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, fonts);
}

TEST(ThemeTest, FontsAreBakedAtEverySizeWithTheGlyphsWeDraw) {
    HeadlessGui h;
    // Each size must be a font baked at that exact size, not a scaled one. The glyphs checked
    // include 0xFFFD, which the replacement test below depends on.
    for (const float size : {14.375f, 11.0f, 13.0f, 15.0f, 19.0f}) {
        SCOPED_TRACE(size);
        const ImFont* font = font_at(size);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->FontSize * font->Scale, size);
        for (const ImWchar c : {ImWchar('A'), ImWchar(0x00D7), ImWchar(0x2014), ImWchar(0x2026), ImWchar(0x0142),
                                ImWchar(0xFFFD)})
            EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
    // Body text and buttons both fall back to the 14.375 font, which is also ImGui's default font.
    EXPECT_EQ(ImGui::GetIO().FontDefault, font_at(14.375f));
    EXPECT_EQ(font_for(TextStyle::Button), font_at(14.375f));
}

// Every size reads the font where the program holds it: a copy per size
// made most of the start-up's bake, and the atlas freeing those bytes when
// it goes would be a free of memory no allocator gave out.
TEST(ThemeTest, EverySizeReadsTheEmbeddedFontInPlaceAndNeverFreesIt) {
    // ppp is passed as bake_fonts' third argument; both 1 and 2 must keep the same sharing of the
    // font data.
    for (const float ppp : {1.0f, 2.0f}) {
        SCOPED_TRACE(ppp);
        auto atlas = std::make_unique<ImFontAtlas>();
        const std::array<float, 3> sizes{11.0f, 14.375f, 19.0f};
        bake_fonts(*atlas, sizes, ppp);
        ASSERT_EQ(atlas->ConfigData.Size, 3);
        for (const ImFontConfig& config : atlas->ConfigData) {
            // Every config points at the one embedded byte array, and the atlas does not own it,
            // so destroying the atlas leaves those bytes alone.
            EXPECT_EQ(config.FontData, embedded::dejavu_sans_ttf.data());
            EXPECT_FALSE(config.FontDataOwnedByAtlas);
        }
        // Input data is cleared and the atlas destroyed inside the loop, which exercises the
        // teardown path the header comment warns about.
        atlas->ClearInputData();
        atlas.reset();
    }
}

TEST(ThemeTest, ACharacterWeLackIsDrawnAsTheReplacementCharacter) {
    HeadlessGui h;
    // The euro sign is not among the baked glyphs, so the recorded text shows the replacement
    // character in its place.
    const Frame f = h.frame([] { ImGui::TextUnformatted("a\u20ac b"); });
    EXPECT_NE(f.text("a\uFFFD b"), nullptr) << ::testing::PrintToString(f.all_texts());
}

TEST(ThemeTest, FontsAreRasterisedAtTheContentScaleAndMeasuredInPoints) {
    // A Session with content scale 2 makes install_theme rasterise at twice the point size: 13
    // points becomes a 26-pixel font with a scale of 0.5, so measurements stay in points.
    gui::Session session(2.0f);
    install_theme();
    const ImFont* font = font_at(13.0f);
    EXPECT_EQ(font->FontSize, 26.0f);
    EXPECT_EQ(font->FontSize * font->Scale, 13.0f);
}

// ---- themed button -----------------------------------------------------------------------

// One button at a fixed place, redrawn each frame from the fields below.
struct ButtonScene {
    ImVec2 at{100, 100};
    // When the size is reset, the button sizes itself from its label and padding.
    std::optional<ImVec2> size = ImVec2(190, 46);
    Label label{"Install", 19.0f, true};
    ButtonPalette palette = ButtonPalette::primary();
    bool enabled = true;
    // focus is a one-shot: it focuses the button on the next frame only, then clears itself.
    bool focus = false;
    // Overwritten on every frame that draw runs, so tests read the latest frame's result.
    ButtonResponse response;

    std::function<void()> draw() {
        // The lambda captures this, so the scene must outlive every frame that uses it.
        return [this] {
            ImGui::SetCursorPos(at);
            response = themed_button(size, label, palette, enabled);
            if (focus) {
                HeadlessGui::focus_last_item();
                focus = false;
            }
        };
    }
    [[nodiscard]] Box rect() const { return Box::of(response.min, response.max); }
    // Known before the first frame for a button with a size.
    [[nodiscard]] ImVec2 centre() const { return size ? at + *size * 0.5f : rect().centre(); }
};

// The button's fill: the first fill painted inside its rectangle (grown a
// little for the flash ring's sake).
const testing::Fill* button_fill(const Frame& f, const Box& rect) {
    // Only fills lying inside the slightly grown rectangle count, and the first of them in paint
    // order is the button's own fill, ahead of any label or ring.
    const auto fills = f.fills_inside(rect.expanded(0.5f));
    return fills.empty() ? nullptr : fills.front();
}

const testing::Stroke* button_outline(const Frame& f, const Box& rect) {
    // The outline is the 1-point stroke, which tells it apart from the 2-point flash ring.
    for (const testing::Stroke* s : f.strokes_inside(rect.expanded(0.01f)))
        if (std::fabs(s->thickness - 1.0f) < 1e-3f) return s;
    return nullptr;
}

const testing::Stroke* flash_ring(const Frame& f) {
    // The ring can spread beyond the button's rectangle, so it is looked for among all strokes, by
    // its 2-point thickness.
    for (const testing::Stroke& s : f.strokes)
        if (std::fabs(s.thickness - 2.0f) < 1e-3f) return &s;
    return nullptr;
}

TEST(ThemedButtonTest, AtRestFillOutlineAndLabel) {
    HeadlessGui h;
    ButtonScene b;
    const Frame f = h.frame(b.draw());

    // The button takes exactly at + size: (100, 100) to (290, 146).
    EXPECT_TRUE(testing::near(b.rect(), {100, 100, 290, 146}));
    const auto* fill = button_fill(f, b.rect());
    ASSERT_NE(fill, nullptr);
    EXPECT_TRUE(testing::near(fill->box, b.rect()));
    EXPECT_EQ(fill->colour, drawn(ACCENT));
    // A 1-point outline lying inside the edge: its centre line half a point in.
    const auto* outline = button_outline(f, b.rect());
    ASSERT_NE(outline, nullptr);
    EXPECT_TRUE(testing::near(outline->outer(), b.rect(), 0.02f));
    EXPECT_EQ(outline->colour, drawn(ACCENT_STROKE));
    // Paint order is fill, then outline, then label, so the label is never covered.
    EXPECT_LT(fill->order, outline->order);

    // The label in its own size, from the font baked at that size, centred.
    const testing::Text* label = f.text("Install");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->size, 19.0f);
    EXPECT_EQ(label->baked_size, 19.0f);
    EXPECT_EQ(label->colour, drawn(TEXT_ON_ACCENT));
    // The label's centre should land on the button's centre, (195, 123).
    const ImVec2 text_size = font_at(19.0f)->CalcTextSizeA(19.0f, FLT_MAX, 0.0f, "Install");
    EXPECT_NEAR(label->pos.x, 195.0f - text_size.x / 2, 0.5f);
    EXPECT_NEAR(label->pos.y, 123.0f - text_size.y / 2, 0.5f);
    EXPECT_LT(outline->order, label->order);
    // A button at rest has no animation running, so it asks for no further frame.
    EXPECT_FALSE(f.repaint_requested);
}

TEST(ThemedButtonTest, WithoutASizeItIsTheLabelPlusThePadding) {
    HeadlessGui h;
    ButtonScene b;
    b.size.reset();
    b.label = {"Change\u2026", std::nullopt, false};
    b.palette = ButtonPalette::secondary();
    const Frame f = h.frame(b.draw());

    // The button text style: 12.5 points themed to 14.375.
    const ImVec2 text_size = font_at(14.375f)->CalcTextSizeA(14.375f, FLT_MAX, 0.0f, "Change\u2026");
    // Without a size, the button is the text plus FramePadding on each side: 2 × 14 across and 2 ×
    // 8 down.
    EXPECT_FLOAT_EQ(b.response.size().x, text_size.x + 28.0f);
    EXPECT_FLOAT_EQ(b.response.size().y, text_size.y + 16.0f);
    const testing::Text* label = f.text("Change\u2026");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->size, 14.375f);
    EXPECT_EQ(label->colour, drawn(TEXT));
    EXPECT_EQ(button_fill(f, b.rect())->colour, drawn({18, 16, 14, 20}));
}

TEST(ThemedButtonTest, ALabelWiderThanTheButtonRunsOverItsEdgesCentred) {
    HeadlessGui h;
    ButtonScene b;
    b.size = ImVec2(40, 20);
    b.label = {"Reinstall everything", 13.0f, false};
    const Frame f = h.frame(b.draw());
    const testing::Text* label = f.text("Reinstall everything");
    ASSERT_NE(label, nullptr);
    // The label is not clipped to the button and overflows both edges, yet its centre stays on the
    // button's centre.
    EXPECT_LT(label->box.x0, b.rect().x0);
    EXPECT_GT(label->box.x1, b.rect().x1);
    EXPECT_NEAR(label->box.centre().x, b.centre().x, 1.0f);
}

TEST(ThemedButtonTest, AnEmptyLabelPaintsNoText) {
    HeadlessGui h;
    ButtonScene b;
    b.label = {"", std::nullopt, false};
    const Frame f = h.frame(b.draw());
    // An empty label draws no text, but the fill is still painted.
    EXPECT_TRUE(f.texts.empty());
    EXPECT_NE(button_fill(f, b.rect()), nullptr);
}

TEST(ThemedButtonTest, HoverBlendsOverAFifthOfASecondAskingForFrames) {
    HeadlessGui h;
    ButtonScene b;
    (void)h.frame(b.draw());  // the hover value starts at 0, pointer away
    h.move_to(b.centre());
    h.set_step(0.075f);
    Frame f = h.frame(b.draw());
    EXPECT_TRUE(b.response.hovered);
    // After one step of 0.075 s the fill is exactly the midpoint of ACCENT and ACCENT_HOVER, and a
    // repaint is requested to continue the blend.
    EXPECT_EQ(button_fill(f, b.rect())->colour, drawn({234, 169, 103, 255}));
    EXPECT_EQ(button_outline(f, b.rect())->colour, drawn({162, 87, 41, 255}));
    EXPECT_TRUE(f.repaint_requested);

    f = h.frame(b.draw());
    // After a second step the blend reaches full hover and stops asking for frames.
    EXPECT_EQ(button_fill(f, b.rect())->colour, drawn(ACCENT_HOVER));
    EXPECT_EQ(button_outline(f, b.rect())->colour, drawn(ACCENT_STROKE_HOVER));
    EXPECT_FALSE(f.repaint_requested);

    h.move_away();
    f = h.frame(b.draw());
    // Leaving runs the blend backwards, and one step brings it back to the midpoint.
    EXPECT_EQ(button_fill(f, b.rect())->colour, drawn({234, 169, 103, 255}));
}

TEST(ThemedButtonTest, APointerMetForTheFirstTimeOverTheButtonShowsFullHoverAtOnce) {
    HeadlessGui h;
    ButtonScene b;
    // The pointer is already on the button's first frame, so there is no earlier value to blend
    // from and full hover shows at once.
    h.move_to(ImVec2(195, 123));
    const Frame f = h.frame(b.draw());
    EXPECT_EQ(button_fill(f, b.rect())->colour, drawn(ACCENT_HOVER));
    EXPECT_FALSE(f.repaint_requested);
}

TEST(ThemedButtonTest, AFullPressShrinksTheDrawnButtonAboutItsCentre) {
    HeadlessGui h;
    ButtonScene b;
    h.move_to(b.centre());
    (void)h.frame(b.draw());
    h.press();
    h.set_step(0.04f);
    Frame f = h.frame(b.draw());  // half-way through the press: 97.75 %
    // 190 × 0.9775 = 185.725, which is half-way between full size and the fully pressed scale of
    // 0.955.
    EXPECT_NEAR(button_fill(f, b.rect())->box.width(), 185.725f, 1e-3f);
    EXPECT_TRUE(f.repaint_requested);
    f = h.frame(b.draw());
    const Box drawn_box = button_fill(f, b.rect())->box;
    // Fully pressed, the scale is 0.955: 190 × 0.955 = 181.45 and 46 × 0.955 = 43.93, shrunk about
    // the centre (195, 123).
    EXPECT_NEAR(drawn_box.width(), 181.45f, 1e-3f);
    EXPECT_NEAR(drawn_box.height(), 43.93f, 1e-3f);
    EXPECT_NEAR(drawn_box.centre().x, 195.0f, 1e-3f);
    EXPECT_NEAR(drawn_box.centre().y, 123.0f, 1e-3f);
    EXPECT_TRUE(testing::near(b.rect(), {100, 100, 290, 146}));  // the response keeps the allocated size
    EXPECT_FALSE(b.response.clicked);
    // The label keeps its size and its centre.
    EXPECT_NEAR(f.text("Install")->box.centre().x, 195.0f, 1.0f);
}

TEST(ThemedButtonTest, AClickReportsOnReleaseOverTheButtonOnly) {
    struct Case {
        const char* name;
        ImVec2 press_at;
        ImVec2 release_at;
        bool clicked;
    };
    // A click needs both the press and the release over the button; the press frame and the frame
    // spent moving never report one.
    const Case cases[] = {
        {"press and release on it", {195, 123}, {195, 123}, true},
        {"press on it, leave, release", {195, 123}, {400, 300}, false},
        {"press beside it, come over, release", {400, 300}, {195, 123}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessGui h;
        ButtonScene b;
        h.move_to(c.press_at);
        (void)h.frame(b.draw());
        h.press();
        (void)h.frame(b.draw());
        EXPECT_FALSE(b.response.clicked);
        h.move_to(c.release_at);
        (void)h.frame(b.draw());
        EXPECT_FALSE(b.response.clicked);
        h.release();
        (void)h.frame(b.draw());
        EXPECT_EQ(b.response.clicked, c.clicked);
        (void)h.frame(b.draw());
        EXPECT_FALSE(b.response.clicked);  // once only
    }
}

TEST(ThemedButtonTest, AClickThrowsARingThatGrowsAndFadesForFourTenthsOfASecond) {
    HeadlessGui h;
    ButtonScene b;
    // The click frame is also the first flash frame.
    Frame f = h.click(b.centre(), b.draw());
    ASSERT_TRUE(b.response.clicked);
    const Box drawn_box = button_fill(f, b.rect())->box;
    const testing::Stroke* ring = flash_ring(f);
    ASSERT_NE(ring, nullptr);
    // The stroke lies outside the ring's edge, and that edge 1 point outside
    // the drawn button.
    EXPECT_TRUE(testing::near(ring->inner(), drawn_box.expanded(1.0f), 0.02f));
    EXPECT_EQ(ring->colour, drawn({162, 113, 63, 179}));
    EXPECT_TRUE(f.repaint_requested);

    h.move_away();
    h.set_step(0.2f);
    f = h.frame(b.draw());
    ring = flash_ring(f);
    ASSERT_NE(ring, nullptr);
    // At 0.2 s, half its life, the ring's edge is 5.5 points outside the full button and its
    // colour has faded to ACCENT × 0.35.
    EXPECT_TRUE(testing::near(ring->inner(), b.rect().expanded(5.5f), 0.02f));
    EXPECT_EQ(ring->colour, drawn({81, 56, 32, 89}));
    EXPECT_TRUE(f.repaint_requested);

    f = h.frame(b.draw());  // 0.4 s after the click
    // At 0.4 s the ring is gone and nothing asks for more frames.
    EXPECT_EQ(flash_ring(f), nullptr);
    EXPECT_FALSE(f.repaint_requested);
}

TEST(ThemedButtonTest, ASecondaryButtonFlashesInAccentToo) {
    HeadlessGui h;
    ButtonScene b;
    b.palette = ButtonPalette::secondary();
    b.label = {"Reinstall", std::nullopt, false};
    const Frame f = h.click(b.centre(), b.draw());
    ASSERT_TRUE(b.response.clicked);
    ASSERT_NE(flash_ring(f), nullptr);
    // faded ACCENT at 0.7 even though the secondary palette's fill is not ACCENT.
    EXPECT_EQ(flash_ring(f)->colour, drawn({162, 113, 63, 179}));  // ACCENT for both presets
}

TEST(ThemedButtonTest, KeyboardActivationOfAFocusedButtonClicksAndFlashes) {
    HeadlessGui h;
    ButtonScene b;
    b.focus = true;
    (void)h.frame(b.draw());
    (void)h.frame(b.draw());
    h.key_down(ImGuiKey_Space);
    const Frame f = h.frame(b.draw());
    // Keyboard activation clicks on the frame the key goes down, unlike the mouse, which clicks on
    // release.
    EXPECT_TRUE(b.response.clicked);
    EXPECT_NE(flash_ring(f), nullptr);
    h.key_up(ImGuiKey_Space);
    (void)h.frame(b.draw());
    EXPECT_FALSE(b.response.clicked);
}

TEST(ThemedButtonTest, ADisabledButtonIsFadedAndNeverReacts) {
    struct Case {
        ButtonPalette palette;
        Rgba label, fill, outline;
    };
    // Disabled colours are the palette's colours faded by 0.45: primary's fill is ACCENT × 0.45 =
    // {104, 72, 41, 115}, with alpha 255 × 0.45 = 114.75 → 115.
    const Case cases[] = {
        {ButtonPalette::primary(), drawn({12, 12, 13, 115}), drawn({104, 72, 41, 115}), drawn({63, 26, 14, 115})},
        {ButtonPalette::secondary(), drawn({108, 106, 104, 115}), drawn(faded({18, 16, 14, 20}, 0.45f)),
         drawn(faded({48, 44, 40, 50}, 0.45f))},
    };
    for (const Case& c : cases) {
        // The corner radius, 10 or 8, tells the two cases apart in failure output.
        SCOPED_TRACE(c.palette.corner_radius);
        HeadlessGui h;
        ButtonScene b;
        b.enabled = false;
        b.palette = c.palette;
        b.focus = true;
        // Each frame must look like the resting disabled button: faded colours, no shrink, no
        // ring, no click and no request for frames.
        const auto check_unchanged = [&](const Frame& f) {
            EXPECT_EQ(f.text("Install")->colour, c.label);
            const auto* fill = button_fill(f, b.rect());
            ASSERT_NE(fill, nullptr);
            EXPECT_EQ(fill->colour, c.fill);
            EXPECT_TRUE(testing::near(fill->box, b.rect()));  // no shrink
            EXPECT_EQ(button_outline(f, b.rect())->colour, c.outline);
            EXPECT_EQ(flash_ring(f), nullptr);
            EXPECT_FALSE(b.response.clicked);
            EXPECT_FALSE(f.repaint_requested);
        };
        check_unchanged(h.frame(b.draw()));
        // Resting on it, pressing, releasing, and the keyboard.
        h.move_to(b.centre());
        check_unchanged(h.frame(b.draw()));
        // Hover is still reported on a disabled button; it just changes nothing on screen.
        EXPECT_TRUE(b.response.hovered);
        h.press();
        check_unchanged(h.frame(b.draw()));
        check_unchanged(h.frame(b.draw()));
        h.release();
        check_unchanged(h.frame(b.draw()));
        h.key_down(ImGuiKey_Space);
        check_unchanged(h.frame(b.draw()));
        h.key_up(ImGuiKey_Space);
        check_unchanged(h.frame(b.draw()));
    }
}

TEST(ThemedButtonTest, OffTheClipAreaNothingIsPaintedButAnimationsGoOn) {
    HeadlessGui h;
    ButtonScene b;
    h.move_to(b.centre());
    h.set_step(0.15f);
    Frame f = h.frame(b.draw());
    // One step of 0.15 s from a pointer already over the button shows full hover.
    EXPECT_EQ(button_fill(f, b.rect())->colour, drawn(ACCENT_HOVER));

    // Below the display's bottom: out of the window's clip area.
    b.at = ImVec2(100, 600);
    f = h.frame(b.draw());
    EXPECT_TRUE(testing::near(b.rect(), {100, 600, 290, 646}));
    // The button is laid out at 600, beyond the display, so its rectangle is still reported but
    // nothing is painted there.
    EXPECT_FALSE(f.painted_over(b.rect().expanded(10)));
    EXPECT_TRUE(f.fills.empty());
    EXPECT_TRUE(f.texts.empty());

    // The hover value went back to 0 while hidden: back on screen, with the
    // pointer elsewhere, the first frame shows the resting fill.
    h.move_away();
    b.at = ImVec2(100, 100);
    // A step of 1/64 s is too short to blend from full hover to rest, so a resting fill here
    // proves the value decayed during the hidden frame.
    h.set_step(1.0f / 64);
    f = h.frame(b.draw());
    EXPECT_EQ(button_fill(f, b.rect())->colour, drawn(ACCENT));
}

// ---- progress bar -----------------------------------------------------------------------

// A bar at (50, 100): 850 points still available to the right.
constexpr float kLeft = 50.0f;
constexpr float kTop = 100.0f;
constexpr float kWidth = 850.0f;
// The track is 10 points tall and spans the full 850 available.
const Box kTrack{kLeft, kTop, kLeft + kWidth, kTop + 10.0f};

std::function<void()> bar(std::optional<float> fraction) {
    return [fraction] {
        ImGui::SetCursorPos(ImVec2(kLeft, kTop));
        progress_bar(fraction);
    };
}

// The fills other than the track, in paint order: the accent fill, then the
// gradient mesh when there is one.
std::vector<const testing::Fill*> bar_fills(const Frame& f) {
    std::vector<const testing::Fill*> out;
    for (const testing::Fill& x : f.fills)
        if (x.colour != drawn({32, 33, 36, 140})) out.push_back(&x);
    return out;
}

TEST(ProgressBarTest, TrackAndOutlineSpanTheAvailableWidth) {
    HeadlessGui h;
    const Frame f = h.frame(bar(0.0f));
    // At fraction 0 only the track and its 1-point outline are painted, in that order.
    ASSERT_EQ(f.fills.size(), 1u);
    EXPECT_TRUE(testing::near(f.fills[0].box, kTrack));
    EXPECT_EQ(f.fills[0].colour, drawn({32, 33, 36, 140}));
    ASSERT_EQ(f.strokes.size(), 1u);
    EXPECT_TRUE(testing::near(f.strokes[0].outer(), kTrack, 0.02f));
    EXPECT_NEAR(f.strokes[0].thickness, 1.0f, 1e-3f);
    EXPECT_EQ(f.strokes[0].colour, drawn({29, 27, 24, 30}));
    EXPECT_LT(f.fills[0].order, f.strokes[0].order);
    EXPECT_FALSE(f.repaint_requested);
}

TEST(ProgressBarTest, FillWidthAndGradient) {
    struct Case {
        const char* name;
        float fraction;
        float fill_width;  // 0: no fill
        bool gradient;
    };
    const float eps = FLT_EPSILON;  // 2^-23
    // The fraction is clamped to [0, 1] and the fill is that share of the 850 points. A fraction
    // at or below 2^-23 draws no fill, while twice that does. The gradient appears only when the
    // fill is wider than 10 points: 3/120 of 850 is 21.25, so it has one.
    const Case cases[] = {
        {"3 of 120", 3.0f / 120.0f, kWidth * (3.0f / 120.0f), true},
        {"all", 1.0f, kWidth, true},
        {"more than all", 1.5f, kWidth, true},
        {"nothing", 0.0f, 0, false},
        {"2^-23", eps, 0, false},
        {"just over 2^-23", eps * 2, kWidth * eps * 2, false},
        {"10 points", 10.0f / kWidth, 10.0f, false},
        {"just over 10 points", 10.5f / kWidth, 10.5f, true},
        {"negative", -0.5f, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessGui h;
        const Frame f = h.frame(bar(c.fraction));
        const auto fills = bar_fills(f);
        if (c.fill_width == 0) {
            EXPECT_TRUE(fills.empty());
            continue;
        }
        ASSERT_GE(fills.size(), 1u);
        EXPECT_NEAR(fills[0]->box.x0, kLeft, 1e-3f);
        EXPECT_NEAR(fills[0]->box.width(), c.fill_width, 1e-3f);
        EXPECT_NEAR(fills[0]->box.y0, kTop, 1e-3f);
        EXPECT_NEAR(fills[0]->box.y1, kTop + 10, 1e-3f);
        EXPECT_EQ(fills[0]->colour, drawn(ACCENT));
        EXPECT_EQ(fills.size(), c.gradient ? 2u : 1u);
        EXPECT_FALSE(f.repaint_requested);
    }
}

TEST(ProgressBarTest, TheGradientRunsFromClearToTheStrokeColourInsetFiveFromEachEnd) {
    HeadlessGui h;
    const Frame f = h.frame(bar(0.5f));
    const auto fills = bar_fills(f);
    ASSERT_EQ(fills.size(), 2u);
    const testing::Fill& mesh = *fills[1];
    EXPECT_FALSE(mesh.uniform);
    ASSERT_EQ(mesh.vertices.size(), 4u);
    // For a half fill, x1 = 50 + 425 = 475. The gradient runs from 55 to 470 over the bar's full
    // 10-point height.
    const float x1 = kLeft + kWidth * 0.5f;
    // The clear end carries the other end's colour at alpha 0, so that the
    // blend does not darken towards black in the middle.
    const Rgba clear{184, 115, 51, 0};
    const Rgba stroke = drawn(ACCENT_STROKE_HOVER);
    const struct {
        ImVec2 pos;
        Rgba colour;
    } want[] = {{{kLeft + 5, kTop}, clear},
                {{x1 - 5, kTop}, stroke},
                {{x1 - 5, kTop + 10}, stroke},
                {{kLeft + 5, kTop + 10}, clear}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(mesh.vertices[i].pos.x, want[i].pos.x, 1e-3f);
        EXPECT_NEAR(mesh.vertices[i].pos.y, want[i].pos.y, 1e-3f);
        EXPECT_EQ(mesh.vertices[i].colour, want[i].colour);
    }
    // The gradient is painted over the accent fill.
    EXPECT_LT(fills[0]->order, mesh.order);
}

// With 16-bit indices a draw list starts a fresh run of vertices (counted
// from 0 again) when one would pass 65,535. A bar drawn just there must
// index its gradient from the run the reservation opened.
TEST(ProgressBarTest, TheGradientStaysWholeWhereTheDrawListStartsAFreshRunOfVertices) {
    HeadlessGui h;
    // With this flag, a draw list that would pass the 16-bit index limit starts a new command with
    // a nonzero VtxOffset instead of overflowing.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;

    // Where the gradient's vertices start on a list without filler.
    unsigned mesh_start = 0;
    (void)h.frame([&] {
        ImGui::SetCursorPos(ImVec2(kLeft, kTop));
        progress_bar(0.5f);
        // The gradient is the last four vertices progress_bar adds, so its first one sits four
        // below the current index.
        mesh_start = ImGui::GetWindowDrawList()->_VtxCurrentIdx - 4;
    });
    ASSERT_LT(mesh_start, 65533u);

    // Filler of rectangles (4 vertices each) and triangles (3 each) that
    // puts the gradient's first vertex at 65,533: its 4 do not fit the run.
    const unsigned filler = 65533u - mesh_start;
    // Picks the number of triangles, 0 to 3, that makes the remainder divisible by 4. For example,
    // a filler of 10 leaves 10 % 4 = 2, giving 2 triangles (6 vertices) and (10 − 6) / 4 = 1
    // rectangle.
    const unsigned triangles = (4 - filler % 4) % 4;
    const unsigned rectangles = (filler - 3 * triangles) / 4;
    bool fresh_run = false;
    bool indices_in_run = true;
    const Frame f = h.frame([&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        for (unsigned i = 0; i < rectangles; ++i) dl->AddRectFilled(ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
        for (unsigned i = 0; i < triangles; ++i)
            dl->AddTriangleFilled(ImVec2(0, 0), ImVec2(1, 0), ImVec2(0, 1), IM_COL32_WHITE);
        ImGui::SetCursorPos(ImVec2(kLeft, kTop));
        progress_bar(0.5f);
        const unsigned offset = dl->_CmdHeader.VtxOffset;
        // A nonzero VtxOffset after the bar shows that a fresh run was opened.
        fresh_run = offset != 0;
        // The last six indices are the gradient's two triangles. Each index plus the offset must
        // land among the buffer's final four vertices.
        for (int k = dl->IdxBuffer.Size - 6; k < dl->IdxBuffer.Size; ++k) {
            const unsigned v = offset + dl->IdxBuffer[k];
            indices_in_run = indices_in_run && v + 4 >= static_cast<unsigned>(dl->VtxBuffer.Size) &&
                             v < static_cast<unsigned>(dl->VtxBuffer.Size);
        }
        // Said here: reading back a mesh whose indices point past the list
        // would not get as far as the checks below.
        if (!indices_in_run) {
            ADD_FAILURE() << "the gradient's indices point outside its own four vertices";
            // Dropping the bad triangles, and moving the write pointer back with them, keeps the
            // frame's read-back from indexing past the vertex buffer.
            dl->IdxBuffer.resize(dl->IdxBuffer.Size - 6);
            dl->_IdxWritePtr -= 6;
        }
    });
    ASSERT_TRUE(fresh_run) << "the filler did not bring the list to the end of a run";
    ASSERT_TRUE(indices_in_run);
    const testing::Fill* mesh = nullptr;
    for (const testing::Fill& x : f.fills)
        if (!x.uniform) mesh = &x;
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->vertices.size(), 4u);
    EXPECT_NEAR(mesh->box.x0, kLeft + 5, 1e-3f);
    EXPECT_NEAR(mesh->box.x1, kLeft + kWidth * 0.5f - 5, 1e-3f);
}

TEST(ProgressBarTest, WithoutAFractionASegmentSweepsEveryOnePointSixSeconds) {
    // The segment is 0.22 × 850 = 187 points wide.
    const float segment = 0.22f * kWidth;
    struct Case {
        const char* name;
        float clock;  // the input clock on the frame: one step from 0
        std::optional<float> x0, x1;  // nullopt: nothing but the track
    };
    // The left end is at kLeft − segment + p × (kWidth + 2 × segment), clipped to the track, where
    // p is the clock over 1.6 s modulo 1. At p = 0.5 this gives 50 − 187 + 612 = 475, the track's
    // centre.
    const Case cases[] = {
        {"p = 0: wholly left of the track", 1.6f, std::nullopt, std::nullopt},
        {"p = 0.1: entering at the left", 0.16f, kLeft, kLeft - segment + 0.1f * (kWidth + 2 * segment) + segment},
        {"p = 0.5: left end at the centre", 0.8f, kLeft + kWidth / 2, kLeft + kWidth / 2 + segment},
        {"p = 0.8: leaving at the right", 1.28f, kLeft - segment + 0.8f * (kWidth + 2 * segment), kLeft + kWidth},
        {"p near 1: gone past the right end", 1.59f, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessGui h;
        h.set_step(c.clock);
        const Frame f = h.frame(bar(std::nullopt));
        // The sweep never settles, so every frame asks for another.
        EXPECT_TRUE(f.repaint_requested);
        const auto fills = bar_fills(f);
        if (!c.x0) {
            EXPECT_TRUE(fills.empty());
            continue;
        }
        ASSERT_GE(fills.size(), 1u);
        EXPECT_NEAR(fills[0]->box.x0, *c.x0, 0.01f);
        EXPECT_NEAR(fills[0]->box.x1, *c.x1, 0.01f);
        EXPECT_EQ(fills.size(), 2u);  // wider than 10 points: with its gradient
    }
}

TEST(ProgressBarTest, TheSweepDependsOnTheClockAlone) {
    HeadlessGui h;
    h.set_step(0.8f);
    const Frame first = h.frame(bar(std::nullopt));
    h.set_step(1.6f);
    // A 1.6 s step takes the clock from 0.8 to 2.4 s, the same phase one period later.
    const Frame later = h.frame(bar(std::nullopt));  // one period on
    ASSERT_FALSE(bar_fills(first).empty());
    ASSERT_FALSE(bar_fills(later).empty());
    // The same place, but for the float clock's rounding at 2.4 s.
    EXPECT_NEAR(bar_fills(first)[0]->box.x0, bar_fills(later)[0]->box.x0, 0.1f);
}

TEST(ProgressBarTest, TakesItsLineAndSensesHover) {
    HeadlessGui h;
    ImVec2 after;
    bool hovered = false;
    const auto draw = [&] {
        ImGui::SetCursorPos(ImVec2(kLeft, kTop));
        progress_bar(0.5f);
        hovered = ImGui::IsItemHovered();
        after = ImGui::GetCursorPos();
    };
    h.move_to(ImVec2(200, 105));
    (void)h.frame(draw);
    EXPECT_TRUE(hovered);
    // The bar takes a line as one item: 10 points of height plus ItemSpacing.y of 10, so the
    // cursor moves to 120.
    EXPECT_EQ(after.y, kTop + 10 + 10);  // its height and the item spacing
}

}  // namespace
}  // namespace launcher
