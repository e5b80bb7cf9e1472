#include "theme.hpp"

#include "imgui_math.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>
#include <vector>

#include "embedded.hpp"
#include "gui.hpp"

namespace launcher {

namespace {

std::uint8_t clamp_channel(float v) {
    // NaN fails both tests and lands on 0, like a saturating cast.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

// trunc(c × factor + 0.5): the rounding of `translucent` and `faded`.
std::uint8_t scale_round(std::uint8_t c, float factor) {
    return clamp_channel(std::trunc(static_cast<float>(c) * factor + 0.5f));
}

std::uint8_t straight_channel(std::uint8_t c, std::uint8_t a) {
    return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2u) / a));
}

ImVec2 grow(ImVec2 p, float by) { return {p.x + by, p.y + by}; }

}  // namespace

Colour translucent(PlainColour base, std::uint8_t alpha) {
    const float q = static_cast<float>(alpha) / 255.0f;
    return {scale_round(base.r, q), scale_round(base.g, q), scale_round(base.b, q), alpha};
}

Colour faded(Colour colour, float factor) {
    return {scale_round(colour.r, factor), scale_round(colour.g, factor), scale_round(colour.b, factor),
            scale_round(colour.a, factor)};
}

Colour lerp_colour(Colour from, Colour to, float t) {
    const auto lerp = [t](std::uint8_t a, std::uint8_t b) {
        const float v = (static_cast<float>(b) - static_cast<float>(a)) * t + static_cast<float>(a);
        return clamp_channel(std::round(v));
    };
    return {lerp(from.r, to.r), lerp(from.g, to.g), lerp(from.b, to.b), lerp(from.a, to.a)};
}

ImU32 to_imgui(Colour c) {
    if (c.a == 0) return 0;
    return IM_COL32(straight_channel(c.r, c.a), straight_channel(c.g, c.a), straight_channel(c.b, c.a), c.a);
}

ImVec4 to_imgui_vec4(Colour c) { return ImGui::ColorConvertU32ToFloat4(to_imgui(c)); }

// ---- style ---------------------------------------------------------------------------

void apply_theme(ImGuiStyle& style, TextStyles& text_styles) {
    text_styles.body *= 1.15f;
    text_styles.button *= 1.15f;

    // Dark mode: Dear ImGui's dark colours lie under everything set below.
    ImGui::StyleColorsDark(&style);
    ImVec4* colours = style.Colors;
    colours[ImGuiCol_Text] = to_imgui_vec4(TEXT);
    colours[ImGuiCol_WindowBg] = to_imgui_vec4({});
    colours[ImGuiCol_ChildBg] = to_imgui_vec4({});
    // Widgets that take no input (labels, separators) have no background of
    // their own in Dear ImGui, so the transparent fills they would get need
    // no setting here.
    colours[ImGuiCol_FrameBg] = colours[ImGuiCol_Button] = to_imgui_vec4(translucent(WARM, 18));
    colours[ImGuiCol_FrameBgHovered] = colours[ImGuiCol_ButtonHovered] = to_imgui_vec4(translucent(WARM, 34));
    colours[ImGuiCol_FrameBgActive] = colours[ImGuiCol_ButtonActive] = to_imgui_vec4(translucent(WARM, 46));
    // Dear ImGui outlines every frame in one colour whatever its state, and
    // windows and tooltips share it: frames get the outline of a widget at
    // rest. The brighter outlines of hovered and pressed widgets have no place
    // in its style; our own buttons draw theirs.
    style.FrameBorderSize = 1.0f;
    colours[ImGuiCol_Border] = to_imgui_vec4(translucent(WARM_LINE, 40));
    style.FrameRounding = 8.0f;
    colours[ImGuiCol_TextSelectedBg] = to_imgui_vec4(faded(ACCENT, 0.35f));
    style.ItemSpacing = ImVec2(10.0f, 10.0f);
    // Dear ImGui pads every framed widget alike; buttons are the ones we use.
    style.FramePadding = ImVec2(14.0f, 8.0f);
}

// ---- fonts ------------------------------------------------------------------------------

void bake_fonts(ImFontAtlas& atlas, std::span<const float> sizes_pt, float pixels_per_point) {
    // Latin to Latin Extended-A, the dashes, the ellipsis, and U+FFFD, which
    // Dear ImGui then draws for any character we lack.
    static const ImWchar ranges[] = {0x0020, 0x017F, 0x2013, 0x2014, 0x2026, 0x2026, 0xFFFD, 0xFFFD, 0};
    for (const float points : sizes_pt) {
        ImFontConfig config;
        // Dear ImGui copies font data it does not own, once per size: most
        // of the bake went into copying the font five times. Handed over as
        // owned it is read in place; owned no longer once added, since the
        // bytes are part of the program and the atlas must never free them.
        config.FontDataOwnedByAtlas = true;
        ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(embedded::dejavu_sans_ttf.data()),
                                                  static_cast<int>(embedded::dejavu_sans_ttf.size()),
                                                  points * pixels_per_point, &config, ranges);
        atlas.ConfigData.back().FontDataOwnedByAtlas = false;
        // Rasterised at the display's density, measured in points.
        font->Scale = 1.0f / pixels_per_point;
    }
    atlas.Build();
}

ImFont* font_at(float points) {
    ImFont* best = nullptr;
    float best_distance = FLT_MAX;
    for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        const float distance = std::fabs(font->FontSize * font->Scale - points);
        if (distance < best_distance) {
            best = font;
            best_distance = distance;
        }
    }
    return best;
}

float text_style_size(TextStyle style) { return gui::Session::current().text_styles().size(style); }

ImFont* font_for(TextStyle style) { return font_at(text_style_size(style)); }

namespace {

// Every size the window's text uses, in points, ascending: the themed text
// styles' and EXPLICIT_TEXT_SIZES.
std::vector<float> theme_font_sizes(const TextStyles& text_styles) {
    std::vector<float> sizes{text_styles.body, text_styles.button};
    sizes.insert(sizes.end(), EXPLICIT_TEXT_SIZES.begin(), EXPLICIT_TEXT_SIZES.end());
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

TextStyles themed_text_styles() {
    ImGuiStyle style;
    TextStyles text_styles;
    apply_theme(style, text_styles);
    return text_styles;
}

}  // namespace

void bake_theme_fonts(ImFontAtlas& atlas, float pixels_per_point) {
    bake_fonts(atlas, theme_font_sizes(themed_text_styles()), pixels_per_point);
}

void install_theme() {
    gui::Session& session = gui::Session::current();
    ImGuiStyle style;
    TextStyles text_styles;
    // The one style Dear ImGui keeps serves under a dark and a light system
    // theme alike, so themed once it holds whichever the system prefers.
    apply_theme(style, text_styles);
    ImGui::GetStyle() = style;
    session.text_styles() = text_styles;

    const std::vector<float> sizes = theme_font_sizes(text_styles);
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const float ppp = session.pixels_per_point();
    const bool baked = std::all_of(sizes.begin(), sizes.end(), [&](float points) {
        return std::any_of(atlas.Fonts.begin(), atlas.Fonts.end(), [&](const ImFont* f) {
            return f->FontSize == points * ppp && f->Scale == 1.0f / ppp;
        });
    });
    if (!baked) {
        atlas.Clear();
        bake_fonts(atlas, sizes, ppp);
    }
    ImGui::GetIO().FontDefault = font_for(TextStyle::Body);
}

// ---- buttons ----------------------------------------------------------------------------

ButtonPalette ButtonPalette::primary() {
    return {ACCENT, ACCENT_HOVER, ACCENT_STROKE, ACCENT_STROKE_HOVER, TEXT_ON_ACCENT, ACCENT, 10};
}

ButtonPalette ButtonPalette::secondary() {
    return {translucent(WARM, 20),      translucent(WARM, 40), translucent(WARM_LINE, 50),
            translucent(WARM_LINE, 120), TEXT,                 ACCENT,
            8};
}

namespace {

// Salts of a button's three keys: any fixed values that differ.
constexpr std::uint32_t kHoverSalt = 0x686f7672;  // "hovr"
constexpr std::uint32_t kPressSalt = 0x70726573;  // "pres"
constexpr std::uint32_t kFlashSalt = 0x666c7368;  // "flsh"

constexpr float kHoverSeconds = 0.15f;
constexpr float kPressSeconds = 0.08f;
constexpr double kFlashSeconds = 0.4;
constexpr float kDisabledFade = 0.45f;

// Dear ImGui's AddRect lays its path half a unit inside the rectangle it is
// given (so a 1-point line covers the edge pixels); these put the path where
// an outline of `thickness` lies wholly inside or wholly outside `min`..`max`,
// its corners following `radius` at that edge.
void stroke_inside(ImDrawList& dl, ImVec2 min, ImVec2 max, ImU32 colour, float radius, float thickness) {
    const float half = thickness / 2;
    const float shift = half - 0.5f;
    dl.AddRect(grow(min, shift), grow(max, -shift), colour, std::max(radius - half, 0.0f), 0, thickness);
}

void stroke_outside(ImDrawList& dl, ImVec2 min, ImVec2 max, ImU32 colour, float radius, float thickness) {
    const float half = thickness / 2;
    const float shift = half + 0.5f;
    dl.AddRect(grow(min, -shift), grow(max, shift), colour, radius + half, 0, thickness);
}

}  // namespace

namespace {

// What a button's label shows: its words up to a "##", which Dear ImGui
// reads as the start of the part that only makes the identity.
std::string_view shown_words(const std::string& text) {
    return std::string_view(text).substr(0, std::min(text.find("##"), text.size()));
}

// Where the button lies and what the pointer and keyboard did to it this
// frame.
struct ButtonInput {
    ImGuiID id = 0;
    Rect rect;
    bool hovered = false;
    bool clicked = false;
    bool held_by_pointer = false;  // a press by the keyboard does not shrink it
};

ButtonInput sense_button(const std::string& text, ImVec2 size, bool enabled) {
    ButtonInput in;
    // An empty label would take the window's own id; such a button gets a
    // fixed one (and needs PushID to have a sibling without words).
    const char* id_text = text.empty() ? "##themed_button" : text.c_str();
    in.id = ImGui::GetID(id_text);
    in.rect = {ImGui::GetCursorScreenPos(), ImGui::GetCursorScreenPos() + size};
    if (enabled) {
        in.clicked = ImGui::InvisibleButton(id_text, size);
        in.hovered = ImGui::IsItemHovered();
        in.held_by_pointer = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    } else {
        // Dear ImGui gives a disabled item no focus and no press: only hover
        // is sensed.
        ImGui::BeginDisabled();
        (void)ImGui::InvisibleButton(id_text, size);
        in.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
        ImGui::EndDisabled();
    }
    return in;
}

// How far the button's animations have got.
struct ButtonLook {
    float hover = 0;               // 0..1
    float press = 0;               // 0..1
    std::optional<float> flash;    // 0..1 through the ring's run, while it runs
};

void paint_button(const Rect& rect, std::string_view words, ImFont* font, float font_size, ImVec2 text_size,
                  const ButtonPalette& palette, bool enabled, const ButtonLook& look) {
    // Shrunk under a press, blended towards the hover colours.
    const float scale = 1.0f - 0.045f * look.press;
    const ImVec2 centre = rect.centre();
    const ImVec2 half = rect.size() * (0.5f * scale);
    const ImVec2 draw_min = centre - half;
    const ImVec2 draw_max = centre + half;
    Colour fill = lerp_colour(palette.fill, palette.fill_hover, look.hover);
    Colour stroke = lerp_colour(palette.stroke, palette.stroke_hover, look.hover);
    const Colour text_colour = enabled ? palette.text : faded(palette.text, kDisabledFade);
    if (!enabled) {
        fill = faded(fill, kDisabledFade);
        stroke = faded(stroke, kDisabledFade);
    }
    const float radius = palette.corner_radius;

    // Fill, outline, flash ring, label.
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(draw_min, draw_max, to_imgui(fill), radius);
    stroke_inside(dl, draw_min, draw_max, to_imgui(stroke), radius, 1.0f);
    if (look.flash) {
        const float w = 1.0f - *look.flash;
        const float ring_grow = 1.0f + 6.0f * (1.0f - w * w);
        const float ring_radius = std::min(radius + 3.0f, 255.0f);
        stroke_outside(dl, grow(draw_min, -ring_grow), grow(draw_max, ring_grow),
                       to_imgui(faded(palette.flash, 0.7f * w)), ring_radius, 2.0f);
    }
    if (!words.empty()) {
        const ImVec2 text_pos = gui::snap_to_pixels(centre - text_size * 0.5f);
        dl.AddText(font, font_size, text_pos, to_imgui(text_colour), words.data(), words.data() + words.size());
    }
}

}  // namespace

ButtonResponse themed_button(std::optional<ImVec2> button_size, const Label& label, const ButtonPalette& palette,
                             bool enabled) {
    // The label laid out on one line gives the size when none is given.
    const std::string_view words = shown_words(label.text);
    const float font_size = label.size.value_or(text_style_size(TextStyle::Button));
    ImFont* font = font_at(font_size);
    const ImVec2 text_size = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, words.data(), words.data() + words.size());
    const ImVec2 size = button_size.value_or(text_size + ImGui::GetStyle().FramePadding * 2.0f);

    const ButtonInput in = sense_button(label.text, size, enabled);
    ButtonResponse response{.id = in.id, .min = in.rect.min, .max = in.rect.max, .hovered = in.hovered,
                            .clicked = in.clicked, .enabled = enabled};

    // The animations advance whether or not the button is painted.
    ButtonLook look;
    look.hover = gui::animate_bool(gui::salted(in.id, kHoverSalt), in.hovered && enabled, kHoverSeconds);
    look.press = gui::animate_bool(gui::salted(in.id, kPressSalt), in.held_by_pointer && enabled, kPressSeconds);
    const ImGuiID flash_key = gui::salted(in.id, kFlashSalt);
    if (in.clicked) gui::set_temp_time(flash_key, ImGui::GetTime());

    // Nothing is painted off the clip area.
    if (!ImGui::IsRectVisible(in.rect.min, in.rect.max)) return response;

    if (const auto clicked_at = gui::temp_time(flash_key)) {
        const float t = static_cast<float>((ImGui::GetTime() - *clicked_at) / kFlashSeconds);
        if (t >= 0.0f && t < 1.0f) {
            look.flash = t;
            gui::request_repaint();
        } else {
            gui::remove_temp_time(flash_key);
        }
    }
    paint_button(in.rect, words, font, font_size, text_size, palette, enabled, look);
    return response;
}

// ---- progress bar ------------------------------------------------------------------------

void progress_bar(std::optional<float> fraction) {
    constexpr float kHeight = 10.0f;
    constexpr float kRadius = 5.0f;
    constexpr float kSweepSeconds = 1.6f;
    constexpr float kSegment = 0.22f;
    constexpr float kGradientInset = 5.0f;

    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const Rect r{at, at + ImVec2(width, kHeight)};
    // An item without an id: the bar is hovered like any item but takes no
    // clicks.
    ImGui::Dummy(r.size());

    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(r.min, r.max, to_imgui(translucent(TRACK, TRACK_ALPHA)), kRadius);
    stroke_inside(dl, r.min, r.max, to_imgui(translucent(WARM_LINE, 30)), kRadius, 1.0f);

    float x0 = r.min.x;
    float x1 = r.min.x;
    if (fraction) {
        // fmin: a NaN share counts as a full one rather than poisoning the maths.
        const float q = std::fmin(*fraction, 1.0f);
        if (q <= FLT_EPSILON) return;
        x1 = r.min.x + r.width() * q;
    } else {
        const float t = static_cast<float>(ImGui::GetTime());
        const float p = std::fmod(t, kSweepSeconds) / kSweepSeconds;
        const float segment = kSegment * width;
        x0 = r.min.x - segment + p * (width + 2.0f * segment);
        x1 = x0 + segment;
        gui::request_repaint();
        x0 = std::max(x0, r.min.x);
        x1 = std::min(x1, r.max.x);
    }
    if (x1 - x0 <= 0.0f) return;

    dl.AddRectFilled(ImVec2(x0, r.min.y), ImVec2(x1, r.max.y), to_imgui(ACCENT), kRadius);
    if (x1 - x0 > 2.0f * kGradientInset) {
        // From transparent at the left to ACCENT_STROKE_HOVER at the right.
        // In straight alpha the transparent end carries the other end's RGB:
        // black there would darken the middle of the blend.
        const ImU32 right = to_imgui(ACCENT_STROKE_HOVER);
        const ImU32 left = right & ~IM_COL32_A_MASK;
        const ImVec2 uv = ImGui::GetIO().Fonts->TexUvWhitePixel;
        // Reserving may open a new draw command, whose vertices count from
        // 0 again: the first index is read only once the room is reserved.
        dl.PrimReserve(6, 4);
        const auto base = static_cast<ImDrawIdx>(dl._VtxCurrentIdx);
        dl.PrimWriteVtx(ImVec2(x0 + kGradientInset, r.min.y), uv, left);
        dl.PrimWriteVtx(ImVec2(x1 - kGradientInset, r.min.y), uv, right);
        dl.PrimWriteVtx(ImVec2(x1 - kGradientInset, r.max.y), uv, right);
        dl.PrimWriteVtx(ImVec2(x0 + kGradientInset, r.max.y), uv, left);
        for (const int i : {0, 1, 2, 0, 2, 3}) dl.PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    }
}

}  // namespace launcher
