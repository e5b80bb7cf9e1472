// The program itself, as a player runs it, for the end-to-end tests: the
// tests' build of velmora-launcher (its download host read from the
// environment, tests/e2e) copied into a folder of the test's, on a virtual
// display of its own, against the sample client served by nginx, with HOME
// and the XDG folders in a temp folder and demo/bin first on PATH, so that
// Play's `wine` is the demo's stand-in, which runs the sample l2.exe with
// /bin/sh and has it write "IP=…" and its folder to a game log.
#pragma once

#include "support/local_download_host.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::testing {

inline const std::string kWindowTitle = "velmora Launcher";

// Everything around the program: display, download host, per-user folders.
class LauncherWorld {
public:
    struct Options {
        bool compositor = false;  // xcompmgr, over a window of kBehindColour
        std::string limit_rate;   // of the download host (nginx's syntax); empty: full speed
    };
    static inline const std::string kBehindColour = "#20c040";
    static inline const Rgb kBehind{0x20, 0xc0, 0x40};  // the same

    LauncherWorld() : LauncherWorld(Options{}) {}
    explicit LauncherWorld(const Options& options);

    [[nodiscard]] const VirtualDisplay& display() const { return display_; }
    [[nodiscard]] const LocalDownloadHost& host() const { return host_; }

    [[nodiscard]] std::filesystem::path home() const { return tmp_ / "home"; }
    // Where the launcher installs unless told otherwise: its default.
    [[nodiscard]] std::filesystem::path default_install() const { return home() / "velmora"; }
    [[nodiscard]] std::filesystem::path settings_file() const {
        return tmp_ / "config/velmora/config/launcher.json";
    }
    // One line per start of the stand-in game: "l2.exe started with N
    // argument(s): ARGS in FOLDER".
    [[nodiscard]] std::filesystem::path game_log() const { return tmp_ / "game.log"; }
    [[nodiscard]] std::filesystem::path folder(std::string_view rel) const { return tmp_ / rel; }

    // A copy of the tests' build of the program as `dir`/velmora-launcher,
    // as a player's download would be; its path.
    [[nodiscard]] std::filesystem::path place_launcher(const std::filesystem::path& dir) const;

    // What the program is started with: its display, folders and host.
    [[nodiscard]] std::vector<std::string> command(const std::filesystem::path& exe) const;

private:
    TempDir tmp_;
    VirtualDisplay display_;
    std::unique_ptr<SolidWindow> behind_;
    std::unique_ptr<Compositor> compositor_;
    LocalDownloadHost host_;
};

// One run of the program; killed (SIGKILL) when the object goes, if still
// running.
class LauncherProcess {
public:
    LauncherProcess(const LauncherWorld& world, const std::filesystem::path& exe);

    // Its window's id, once mapped; nullopt after `timeout`.
    [[nodiscard]] std::optional<std::string> wait_for_window(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Reads its log (standard output) until a line holds `text`; that line,
    // or nullopt when the output ended or `timeout` passed first.
    std::optional<std::string> wait_for_log(std::string_view text,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Every log line read so far.
    [[nodiscard]] const std::vector<std::string>& log() const { return lines_; }
    // Its standard error so far.
    [[nodiscard]] std::string errors() const;

    // Its exit code (128 + signal when a signal ended it); nullopt while it
    // still runs after `timeout`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void kill(int signal) { process_->kill(signal); }
    [[nodiscard]] int pid() const { return process_->pid(); }

private:
    const LauncherWorld* world_ = nullptr;
    std::filesystem::path errors_;
    std::unique_ptr<Subprocess> process_;
    std::vector<std::string> lines_;
};

// The backdrop as the window should show it, pixel for pixel (drawn 1:1).
[[nodiscard]] const Picture& backdrop();

// A screenshot with the place of the window in it.
struct Shown {
    VirtualDisplay::Geometry at;
    Picture screen;

    // The pixel at (x, y) of the window.
    [[nodiscard]] Rgb at_window(int x, int y) const { return screen.at(at.x + x, at.y + y); }
};

// A screenshot, kept as `name`, once `window` has painted its backdrop (the
// backdrop's own pixel shows at a point that nothing else covers); nullopt
// when it did not within `timeout`.
[[nodiscard]] std::optional<Shown> painted(const VirtualDisplay& display, const std::string& window,
                                           const std::string& name,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The most that `shown` differs from the bare backdrop over a grid of points
// in [x0, x1) × [y0, y1) of the window.
[[nodiscard]] int largest_difference(const Shown& shown, int x0, int y0, int x1, int y1);

// Polls `condition` every 50 ms until it holds or `timeout` passes; whether
// it held.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace launcher::testing
