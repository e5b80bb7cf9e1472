// The real window: GLFW with an OpenGL 3.3 core context, Dear ImGui's GLFW
// and OpenGL 3 backends, and the loop that draws a frame only when something
// asks for one (input, a worker's repaint request, an animation).
#pragma once

#include "app.hpp"
#include "assets.hpp"
#include "error.hpp"
#include "gui.hpp"
#include "platform_gui.hpp"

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
    IconImage icon;

    // The launcher's one window: 900 × 520 points, fixed, borderless and
    // transparent outside what is painted.
    [[nodiscard]] static WindowOptions launcher(IconImage icon);
};

// Makes the application once the window and its renderer exist. `services`
// are the ones handed to run_window, with the dialogs made safe for the
// window (pointer input that queued up on it while one was open is dropped).
using AppFactory = std::function<std::unique_ptr<App>(const std::shared_ptr<Gui>& gui, platform::Services services)>;

// Opens the window, makes the app and runs frames until the window is
// closed; then destroys the app, the renderer and the window, in that order.
// Fails when the window or its renderer cannot be created (no display, no
// OpenGL 3.3). Running workers are left alone: their repaint requests after
// the window has gone do nothing.
[[nodiscard]] Status run_window(const WindowOptions& options, platform::Services services,
                                const AppFactory& make_app);

}  // namespace launcher::gui
