// A private X server for tests that open real windows, and the xdotool and
// ImageMagick commands that drive and photograph it.
//
// Xvfb picks a free display number itself (-displayfd), so another X server,
// a window manager or a desktop session on the machine neither gets in the
// way nor sees anything; programs started through `command` get a clean
// environment that names only this display. -noreset keeps the server up
// when its last client leaves.
#pragma once

#include "support/subprocess.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

namespace launcher::testing {

class VirtualDisplay {
public:
    // Throws when the server does not come up.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N"
    [[nodiscard]] const std::string& name() const { return name_; }

    // `argv` on this display, with only `assignments` ("NAME=value") added to
    // a clean environment.
    [[nodiscard]] std::vector<std::string> command(const std::vector<std::string>& argv,
                                                   const std::vector<std::string>& assignments = {}) const;

    // The id of a mapped window titled exactly `title`, once one shows;
    // nullopt after `timeout`.
    [[nodiscard]] std::optional<std::string> wait_for_window(const std::string& title,
                                                             std::chrono::milliseconds timeout) const;
    // Whether a mapped window titled exactly `title` is there now.
    [[nodiscard]] bool has_window(const std::string& title) const;
    // Every mapped window titled exactly `title`.
    [[nodiscard]] std::vector<std::string> windows(const std::string& title) const;

    struct Geometry {
        int x = 0, y = 0;  // top left on the screen
        int width = 0, height = 0;
    };
    // Where `window` lies; nullopt when it has gone.
    [[nodiscard]] std::optional<Geometry> geometry(const std::string& window) const;

    // Moves the pointer to `x`, `y` on the screen and clicks the primary
    // button there.
    bool click(int x, int y) const;
    // Moves the pointer to `x`, `y` on the screen.
    bool point_at(int x, int y) const;
    // Puts `window`'s top left at `x`, `y` on the screen.
    bool move_window(const std::string& window, int x, int y) const;

    // Gives `window` the keyboard focus and presses `keys` (xdotool's key
    // names, "ctrl+l"), in order. False when xdotool fails, for example
    // because the window has gone.
    bool press(const std::string& window, const std::vector<std::string>& keys) const;
    // Gives `window` the keyboard focus and types `text` (UTF-8).
    bool type(const std::string& window, const std::string& text) const;

    // The primary button pressed at `from` on the screen, the pointer moved
    // in small steps by `by`, released there.
    bool drag(std::pair<int, int> from, std::pair<int, int> by) const;

    // The whole screen as `<build>/screenshots/<name>.png`; its path.
    std::filesystem::path screenshot(const std::string& name) const;

private:
    [[nodiscard]] RunResult xdotool(const std::vector<std::string>& args) const;
    [[nodiscard]] std::optional<std::string> find_window(const std::string& title) const;

    std::unique_ptr<Subprocess> server_;
    std::string name_;
};

// A compositing manager (xcompmgr) on `display`, for as long as the object
// lives: only under one does a window's transparency show.
class Compositor {
public:
    explicit Compositor(const VirtualDisplay& display);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

private:
    std::unique_ptr<Subprocess> process_;
};

// A window of one colour ("#20c040") over the whole screen, for as long as
// the object lives: windows mapped later lie above it, so what shows through
// their transparent parts is known.
class SolidWindow {
public:
    SolidWindow(const VirtualDisplay& display, const std::string& colour);
    ~SolidWindow();
    SolidWindow(const SolidWindow&) = delete;
    SolidWindow& operator=(const SolidWindow&) = delete;

private:
    std::unique_ptr<Subprocess> process_;
};

// A screenshot's pixels, read back for probes.
struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
    // The largest difference in any channel.
    [[nodiscard]] int distance(const Rgb& o) const;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c);

class Picture {
public:
    // Throws when `png` cannot be read.
    explicit Picture(const std::filesystem::path& png);
    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }
    [[nodiscard]] Rgb at(int x, int y) const;
    // Whether the two agree on every pixel from `x0`, `y0` up to, not
    // including, `x1`, `y1`.
    [[nodiscard]] bool same_in(const Picture& other, int x0, int y0, int x1, int y1) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<unsigned char> rgb_;
};

}  // namespace launcher::testing
