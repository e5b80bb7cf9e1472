// The launcher's look: colours with their exact arithmetic, the restyling of
// Dear ImGui, our text styles and the fonts baked for them, the animated
// button behind every action button, and the progress bar.
//
// Colours are kept premultiplied by alpha and computed exactly as the window's
// design fixes them; Dear ImGui blends straight alpha, so a colour becomes an
// ImU32 through `to_imgui` only where it is handed to a draw list or a style.
#pragma once

#include "gui.hpp"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace launcher {

// ---- colours -----------------------------------------------------------------

// Four 8-bit channels, premultiplied by alpha. An opaque colour reads the same
// in both forms.
struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Colour&) const = default;
};

// A red, green, blue with no alpha of its own, used through `translucent`.
struct PlainColour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const PlainColour&) const = default;
};

// `base` at `alpha`, premultiplied: each channel trunc(c × (alpha ÷ 255) + 0.5).
[[nodiscard]] Colour translucent(PlainColour base, std::uint8_t alpha);
// Every channel, alpha included, trunc(c × factor + 0.5), clamped; fades a
// premultiplied colour as a whole.
[[nodiscard]] Colour faded(Colour colour, float factor);
// Every channel (to − from) × t + from, rounded half away from zero, clamped.
[[nodiscard]] Colour lerp_colour(Colour from, Colour to, float t);

// The straight-alpha colour Dear ImGui blends with: each channel divided by
// alpha, to the nearest; fully transparent is 0.
[[nodiscard]] ImU32 to_imgui(Colour colour);
[[nodiscard]] ImVec4 to_imgui_vec4(Colour colour);

inline constexpr Colour ACCENT{232, 161, 90, 255};
inline constexpr Colour ACCENT_HOVER{236, 176, 116, 255};
inline constexpr Colour ACCENT_STROKE{139, 58, 30, 255};
inline constexpr Colour ACCENT_STROKE_HOVER{184, 115, 51, 255};
inline constexpr Colour TEXT{241, 236, 230, 255};
inline constexpr Colour TEXT_ON_ACCENT{27, 27, 29, 255};
inline constexpr Colour MUTED{181, 172, 163, 255};
inline constexpr Colour DANGER{224, 108, 108, 255};
inline constexpr PlainColour WARM{232, 208, 184};
inline constexpr PlainColour WARM_LINE{245, 226, 204};
inline constexpr PlainColour TRACK{58, 61, 66};
inline constexpr std::uint8_t TRACK_ALPHA = 140;

// ---- text styles and fonts -----------------------------------------------------

// The text styles themselves (TextStyle, TextStyles) belong to the session
// that keeps them (gui.hpp).

// The sizes that labels give explicitly: captions, texts of the status card,
// the title bar's glyphs, the main buttons.
inline constexpr std::array<float, 4> EXPLICIT_TEXT_SIZES{11.0f, 13.0f, 15.0f, 19.0f};

// Restyles `style` and scales `text_styles` by 1.15. Dear ImGui keeps one
// style, not one per system theme, so this one call is what holds whatever
// theme the system prefers. Everything not named keeps Dear ImGui's default.
void apply_theme(ImGuiStyle& style, TextStyles& text_styles);

// Sets up the current Dear ImGui context (a gui::Session) for the window:
// Dear ImGui's default style with the theme applied, our text styles themed,
// and DejaVu Sans baked at every size the window uses (the text styles' and
// EXPLICIT_TEXT_SIZES) unless the atlas already holds them, the body style's
// font made the default. Starts from the defaults each time, so a second call
// changes nothing. GUI thread, before the first frame.
void install_theme();

// DejaVu Sans (compiled into the program) baked into `atlas` at each of
// `sizes_pt`, rasterised at `pixels_per_point` pixels per point and scaled
// back so that layout stays in points. Latin (to U+017F) with – — … and U+FFFD,
// which stands in for any character we lack.
void bake_fonts(ImFontAtlas& atlas, std::span<const float> sizes_pt, float pixels_per_point);

// The fonts install_theme() needs at `pixels_per_point`, baked into `atlas`
// (which should be empty). Needs no Dear ImGui context: the window bakes
// them on a thread of its own while the window is being made, and
// install_theme() then finds them there.
void bake_theme_fonts(ImFontAtlas& atlas, float pixels_per_point);

// The current context's font baked at `points`; the nearest baked size when
// none was baked at exactly that size.
[[nodiscard]] ImFont* font_at(float points);
// The current context's size and font of a text style.
[[nodiscard]] float text_style_size(TextStyle style);
[[nodiscard]] ImFont* font_for(TextStyle style);

// ---- themed button -------------------------------------------------------------

struct ButtonPalette {
    Colour fill;
    Colour fill_hover;
    Colour stroke;
    Colour stroke_hover;
    Colour text;
    Colour flash;
    std::uint8_t corner_radius = 0;

    [[nodiscard]] static ButtonPalette primary();
    [[nodiscard]] static ButtonPalette secondary();
    bool operator==(const ButtonPalette&) const = default;
};

// A button's label: its words, and optionally its own size in points (else the
// button text style) and emphasis. Emphasis only picks a colour where none is
// given, and the button always gives one. The identity of the button follows
// Dear ImGui's rule for labels: "Play###main" shows "Play" and keeps its
// identity when the words change.
struct Label {
    std::string text;
    std::optional<float> size;
    bool strong = false;
};

struct ButtonResponse {
    ImGuiID id = 0;
    ImVec2 min;  // the allocated rectangle, before any press shrink
    ImVec2 max;
    bool hovered = false;  // pointer over it; also reported while disabled
    bool clicked = false;  // primary click or keyboard activation; never while disabled
    bool enabled = true;

    [[nodiscard]] ImVec2 size() const { return {max.x - min.x, max.y - min.y}; }
};

// Places one animated button at the current window's cursor: `size` in points,
// or the label's laid-out size plus the frame padding on each side. A disabled
// button senses only hover: it takes no focus and never clicks.
ButtonResponse themed_button(std::optional<ImVec2> size, const Label& label, const ButtonPalette& palette,
                             bool enabled);

// ---- progress bar --------------------------------------------------------------

// Allocates the rest of the line's width by 10 points and paints the track and
// the fill: `fraction` of the width (at most all of it), or without one a
// segment sweeping across every 1.6 s, which keeps asking for frames.
void progress_bar(std::optional<float> fraction);

}  // namespace launcher
