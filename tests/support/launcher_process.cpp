/*
 * Sets up the end-to-end world and runs the launcher in it as a subprocess. LauncherWorld holds a
 * temp folder, a virtual display, an optional compositor over a solid window, and the local
 * download host. Its command hands the executable and an environment to the display's command;
 * that environment points the program at the temp folders and the host. LauncherProcess starts
 * that command with standard error going to a per-run file, and reads standard output line by
 * line. painted and largest_difference check screenshots against the bundled backdrop, and both
 * poll through eventually.
 */
#include "support/launcher_process.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace launcher::testing {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

LauncherWorld::LauncherWorld(const Options& options) : host_(options.limit_rate) {
    fs::create_directories(home());
    if (options.compositor) {
        behind_ = std::make_unique<SolidWindow>(display_, kBehindColour);
        compositor_ = std::make_unique<Compositor>(display_);
        // The compositor paints the screen anew a moment after it starts.
        const bool shown = eventually(
            [&] {
                const Picture screen(display_.screenshot("compositor-started"));
                // The compositor counts as started once the bottom-right pixel of the screen comes
                // within distance 3 of kBehind. This is checked every 50 ms for up to 30 s.
                return screen.at(screen.width() - 1, screen.height() - 1).distance(kBehind) <= 3;
            },
            std::chrono::seconds(30));
        if (!shown) throw std::runtime_error("the compositor never showed the window behind");
    }
}

fs::path LauncherWorld::place_launcher(const fs::path& dir) const {
    fs::create_directories(dir);
    const fs::path exe = dir / "velmora-launcher";
    // An earlier copy in the same folder is overwritten instead of making the copy fail.
    fs::copy_file(VELMORA_E2E_LAUNCHER, exe, fs::copy_options::overwrite_existing);
    return exe;
}

std::vector<std::string> LauncherWorld::command(const fs::path& exe) const {
    // The caller's ASAN_OPTIONS are kept and ":detect_leaks=0" is appended to them. With none set,
    // the value becomes just ":detect_leaks=0".
    const char* asan = std::getenv("ASAN_OPTIONS");
    // PATH puts demo/bin first, so that its wine is found before any on /usr/bin or /bin.
    return display_.command(
        {exe.string()},
        {
            "HOME=" + home().string(),
            "XDG_CONFIG_HOME=" + (tmp_ / "config").string(),
            "XDG_DATA_HOME=" + (tmp_ / "data").string(),
            "XDG_CACHE_HOME=" + (tmp_ / "cache").string(),
            "GSETTINGS_BACKEND=memory",
            "PATH=" + std::string(VELMORA_SOURCE_DIR) + "/demo/bin:/usr/bin:/bin",
            "VELMORA_TEST_MANIFEST_URL=" + host_.manifest_url(),
            "VELMORA_TEST_ARCHIVE_URL=" + host_.archive_url(),
            "VELMORA_DEMO_GAME_LOG=" + game_log().string(),
            "NO_COLOR=1",
            // What Mesa, GTK and fontconfig allocate once per process and
            // never free is no fault of ours; the window's own code runs
            // under the leak checker in the headless tests.
            std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
        });
}

LauncherProcess::LauncherProcess(const LauncherWorld& world, const fs::path& exe) {
    // The counter is shared by every instance and is atomic, so each run gets its own file:
    // launcher-1.err, then launcher-2.err, and so on.
    static std::atomic<int> runs{0};
    errors_ = world.folder("launcher-" + std::to_string(++runs) + ".err");
    process_ = std::make_unique<Subprocess>(world.command(exe), errors_);
    world_ = &world;
}

std::optional<std::string> LauncherProcess::wait_for_window(std::chrono::milliseconds timeout) {
    return world_->display().wait_for_window(kWindowTitle, timeout);
}

std::optional<std::string> LauncherProcess::wait_for_log(std::string_view text, std::chrono::milliseconds timeout) {
    // Lines read by an earlier call are searched first, so a line passed over while waiting for
    // other text is still found.
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos) return line;
    const auto deadline = clock::now() + timeout;
    while (true) {
        // The time left is worked out again each round, so the whole wait stays within timeout
        // however many lines arrive.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto line = process_->read_line(left);
        // A missing line ends the wait with nullopt. Every line read before that stays in lines_.
        if (!line) return std::nullopt;
        lines_.push_back(*line);
        if (line->find(text) != std::string::npos) return line;
    }
}

std::string LauncherProcess::errors() const { return read_file(errors_); }

std::optional<int> LauncherProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    return process_->wait_for(timeout);
}

// The condition is always tried at least once, even with a zero timeout, and the deadline is
// checked only after each try.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

const Picture& backdrop() {
    // The backdrop is loaded once, on first use, and then shared by every caller.
    static const Picture picture(fs::path(VELMORA_SOURCE_DIR) / "assets/launcher-bg.png");
    return picture;
}

std::optional<Shown> painted(const VirtualDisplay& display, const std::string& window, const std::string& name,
                             std::chrono::milliseconds timeout) {
    std::optional<Shown> shown;
    const bool ok = eventually(
        [&] {
            // Nothing is captured until the window has a geometry. Each later round replaces shown
            // with a fresh screenshot, so the one returned is the one that matched.
            const auto g = display.geometry(window);
            if (!g) return false;
            shown.emplace(Shown{*g, Picture(display.screenshot(name))});
            // Point (10, 260) of the window must come within distance 4 of the same point of the
            // backdrop.
            return shown->at_window(10, 260).distance(backdrop().at(10, 260)) <= 4;
        },
        timeout);
    if (!ok) return std::nullopt;
    return shown;
}

int largest_difference(const Shown& shown, int x0, int y0, int x1, int y1) {
    // Every fourth pixel is sampled on each axis, so a 40×20 area gives 10×5 = 50 points. An empty
    // area gives 0.
    int most = 0;
    for (int y = y0; y < y1; y += 4)
        for (int x = x0; x < x1; x += 4) most = std::max(most, shown.at_window(x, y).distance(backdrop().at(x, y)));
    return most;
}

}  // namespace launcher::testing
