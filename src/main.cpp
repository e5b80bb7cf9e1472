// The launcher's process entry: logging, the single-instance lock, then the
// window until it closes.
#include "app.hpp"
#include "assets.hpp"
#include "gui_window.hpp"
#include "instance.hpp"
#include "log.hpp"
#include "platform_gui.hpp"
#include "theme.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <variant>

int main() {
    using namespace launcher;
    log::install_from_env();

    std::optional<InstanceGuard> guard = acquire_instance_lock();
    if (std::holds_alternative<instance_guard::AlreadyRunning>(*guard)) {
        platform::message_box(std::string(kAppName), "The launcher is already running — check your taskbar.");
        return 0;
    }

    // What the first frame waits for beyond a bare window runs beside the
    // window's creation: the icon and the images decode and the fonts bake
    // while the window is made.
    gui::WindowOptions options = gui::WindowOptions::launcher(load_icon);
    options.clear_color = App::clear_color();
    AppImages images;
    options.prepare = [&images] { images = AppImages::decode(); };
    options.bake_fonts = [](float pixels_per_point) {
        auto atlas = std::make_unique<ImFontAtlas>();
        bake_theme_fonts(*atlas, pixels_per_point);
        return atlas;
    };
    const Status ran = gui::run_window(
        options, platform::Services::native(),
        [&images](std::shared_ptr<Gui> ctx, platform::Services services) -> gui::DrawFrame {
            auto app = std::make_shared<App>(std::move(ctx), std::move(services), Endpoints::built_in(), std::move(images));
            return [app] {
                app->logic();
                app->ui();
            };
        });
    guard.reset();  // closes the lock file, releasing the lock

    if (!ran) {
        fmt::print(stderr, "Error: {}\n", ran.error().long_form());
        return 1;
    }
    return 0;
}
