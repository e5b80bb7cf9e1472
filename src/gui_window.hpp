// The real window: GLFW with an OpenGL 3.3 core context, Dear ImGui's GLFW
// and OpenGL 3 backends, and the loop that draws a frame only when something
// asks for one (input, a worker's repaint request, an animation).
#pragma once

#include "assets.hpp"
#include "error.hpp"
#include "gui.hpp"
#include "platform_gui.hpp"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace launcher::gui {

struct WindowOptions {
    std::string title;  // also the application's name
    ImVec2 size;        // inner size in points
    bool resizable = false;
    bool transparent = true;
    bool decorated = false;
    // The window's icon, decoded on a thread of its own beside the window's
    // creation (as `prepare` is) and set before the first frame.
    std::function<IconImage()> icon = nullptr;
    // What every frame is cleared to before it is drawn (red, green, blue,
    // alpha): with a transparent window, only what the frame paints shows.
    std::array<float, 4> clear_color{0.0f, 0.0f, 0.0f, 0.0f};
    // Fonts baked ahead: called on a thread of its own as soon as the window
    // system is up, with the display's expected pixels per point, so that
    // the bake runs beside the window's creation. The atlas becomes the
    // session's (gui::Session's shared atlas); fonts missing from it, or
    // baked at another density, are baked again as if none were given.
    std::function<std::unique_ptr<ImFontAtlas>(float pixels_per_point)> bake_fonts = nullptr;
    // Other work the first frame needs and the window does not: run on a
    // thread of its own from the same moment, and finished before the frame
    // factory is called. Not started sooner: beside the window system's own
    // start-up it only slows that down.
    std::function<void()> prepare = nullptr;

    // The launcher's one window: 900 × 520 points, fixed, borderless and
    // transparent outside what is painted.
    [[nodiscard]] static WindowOptions launcher(std::function<IconImage()> icon);
};

// One frame's logic and drawing, run inside the root area (gui.hpp).
using DrawFrame = std::function<void()>;
// Makes what draws the frames once the window and its renderer exist (the
// application, which it owns). `services` are the ones handed to
// run_window, with the dialogs made safe for the window (pointer input that
// arrives on it while one is open is dropped).
using FrameFactory = std::function<DrawFrame(std::shared_ptr<Gui> gui, platform::Services services)>;

// Opens the window, makes the frame callable and runs frames until the
// window is closed; then destroys the callable (and the application it
// owns), the renderer and the window, in that order.
// Fails when the window or its renderer cannot be created (no display, no
// OpenGL 3.3). Running workers are left alone: their repaint requests after
// the window has gone do nothing.
[[nodiscard]] Status run_window(const WindowOptions& options, platform::Services services,
                                const FrameFactory& make_frame);

}  // namespace launcher::gui
