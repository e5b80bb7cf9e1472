// The launcher's process entry: logging, the single-instance lock, then the
// window until it closes.
#include "app.hpp"
#include "assets.hpp"
#include "gui_window.hpp"
#include "instance.hpp"
#include "log.hpp"
#include "platform_gui.hpp"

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
        platform::message_box("velmora Launcher", "The launcher is already running — check your taskbar.");
        return 0;
    }

    const Status ran = gui::run_window(
        gui::WindowOptions::launcher(load_icon()), platform::Services::native(),
        [](const std::shared_ptr<Gui>& ctx, platform::Services services) {
            return std::make_unique<App>(ctx, std::move(services), Endpoints::built_in());
        });
    guard.reset();  // closes the lock file, releasing the lock

    if (!ran) {
        fmt::print(stderr, "Error: {}\n", ran.error().long_form());
        return 1;
    }
    return 0;
}
