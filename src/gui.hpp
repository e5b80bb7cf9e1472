// What the window's code needs from the GUI besides Dear ImGui itself.
//
// `Gui` is the window's handle that `App` and every job's ProgressSender hold:
// repaint requests from any thread, textures, and the window commands. The
// real window (GLFW + OpenGL 3) and the tests' double implement it.
//
// `gui::Session` owns a Dear ImGui context and adds what Dear ImGui lacks and
// the drawing code uses from the GUI thread: animated values and temporary
// data under keys, the input clock's frame repaint requests, our text styles.
#pragma once

#include "progress.hpp"

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

namespace launcher {

// The application's name: the window's title, and the caption of the
// message box that says the launcher already runs.
inline constexpr std::string_view kAppName = "velmora Launcher";

// Dear ImGui has fonts but no table of named text styles; this is ours. Sizes
// are in points. A label that gives its own size (11, 13, 15, 19) is not
// scaled by the theme.
enum class TextStyle : std::uint8_t { Body, Button };

struct TextStyles {
    float body = 12.5f;
    float button = 12.5f;

    [[nodiscard]] float size(TextStyle style) const { return style == TextStyle::Body ? body : button; }
    bool operator==(const TextStyles&) const = default;
};

// How an uploaded texture is sampled. Mipmaps are never made.
struct TextureOptions {
    enum class Filter : std::uint8_t { Nearest, Linear };
    enum class Wrap : std::uint8_t { ClampToEdge, Repeat };

    Filter magnification = Filter::Linear;
    Filter minification = Filter::Linear;
    Wrap wrap = Wrap::ClampToEdge;

    // What every texture of the window uses: linear both ways, clamped.
    [[nodiscard]] static constexpr TextureOptions linear() { return {}; }
    bool operator==(const TextureOptions&) const = default;
};

class Gui : public GuiContext {
public:
    // request_repaint() (any thread): wakes the loop for one more frame.

    // GUI thread only, from here on.

    // Uploads `rgba`, `width` × `height` pixels of four 8-bit channels in
    // straight alpha, rows from the top. `name` is for our own bookkeeping
    // and diagnostics; nothing looks a texture up by it.
    [[nodiscard]] virtual ImTextureID upload_texture(std::string_view name, int width, int height,
                                                     std::span<const std::uint8_t> rgba,
                                                     const TextureOptions& options) = 0;
    virtual void free_texture(ImTextureID texture) = 0;

    // The window commands. A drag begins on the frame the title strip is
    // pressed and continues on every frame it stays held: the window follows
    // the pointer, keeping the offset it was grabbed at.
    virtual void begin_window_drag() = 0;
    virtual void continue_window_drag() = 0;
    virtual void close_window() = 0;
    virtual void minimise_window() = 0;
};

namespace gui {

// A Dear ImGui context with our additions, made current on creation and
// destroyed with the session. Keyboard navigation is on (a focused button is
// activated from the keyboard); no settings file is written.
class Session {
public:
    // `pixels_per_point`: the display's content scale; fonts are rasterised
    // at it while layout stays in points, so the window hands Dear ImGui its
    // size in points with DisplayFramebufferScale set to this scale.
    // `shared_atlas` (tests) lets many sessions share fonts baked once; it
    // must outlive them.
    explicit Session(float pixels_per_point = 1.0f, ImFontAtlas* shared_atlas = nullptr);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    [[nodiscard]] ImGuiContext* context() const { return context_; }
    [[nodiscard]] float pixels_per_point() const { return pixels_per_point_; }

    // Whether the frame just drawn asked for another one; clears the request.
    // The loop reads it after each frame and waits for events when false.
    [[nodiscard]] bool take_repaint_request();

    // The session of the current Dear ImGui context.
    [[nodiscard]] static Session& current();

    // The text styles of the window, themed by install_theme().
    [[nodiscard]] TextStyles& text_styles() { return text_styles_; }

private:
    friend float animate_bool(ImGuiID, bool, float);
    friend void request_repaint();
    friend std::optional<double> temp_time(ImGuiID);
    friend void set_temp_time(ImGuiID, double);
    friend void remove_temp_time(ImGuiID);

    struct Animation {
        float value;
        double updated;  // input time of the last step
    };

    ImGuiContext* context_ = nullptr;
    float pixels_per_point_ = 1.0f;
    TextStyles text_styles_;
    std::unordered_map<ImGuiID, Animation> animations_;
    std::unordered_map<ImGuiID, double> temp_times_;
    bool repaint_requested_ = false;
};

// `id` combined with a fixed `salt`, so one widget can keep several values.
[[nodiscard]] ImGuiID salted(ImGuiID id, std::uint32_t salt);

// A value in 0..1 under `key` that moves linearly towards 1 while `condition`
// holds and towards 0 while it does not, a full sweep taking `seconds` of the
// input clock. A key met for the first time starts at its condition. While
// the value lies strictly between 0 and 1 another frame is requested.
float animate_bool(ImGuiID key, bool condition, float seconds);

// The nearest point on the display's pixel grid: text looks sharp only on
// whole pixels.
[[nodiscard]] ImVec2 snap_to_pixels(ImVec2 p);

// Asks for another frame after this one (GUI thread, during a frame).
void request_repaint();

// Temporary data: a time on the input clock under `key`, never saved.
[[nodiscard]] std::optional<double> temp_time(ImGuiID key);
void set_temp_time(ImGuiID key, double time);
void remove_temp_time(ImGuiID key);

// The root layout area every frame draws into: the whole display, no
// padding, no background, no decoration; items go top to bottom.
void begin_root_area();
void end_root_area();

}  // namespace gui
}  // namespace launcher
