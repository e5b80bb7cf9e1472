#include "support/virtual_display.hpp"

#include <stb_image.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace launcher::testing {

namespace {

// Every xdotool or ImageMagick call ends within this, whatever the display
// does (windowfocus --sync waits for a focus that may never come).
constexpr const char* kToolTimeoutSeconds = "10";
// A whole-screen grab waits for the X server to answer every pending request
// first, which on a busy machine with a compositor takes longer.
constexpr const char* kScreenshotTimeoutSeconds = "30";

std::string regex_quoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace

VirtualDisplay::VirtualDisplay()
    : server_(std::make_unique<Subprocess>(std::vector<std::string>{
          "/usr/bin/Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"})) {
    // Xvfb writes the number it took once it accepts clients.
    auto number = server_->read_line(std::chrono::seconds(30));
    if (!number || number->empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + *number;
}

VirtualDisplay::~VirtualDisplay() {
    // A clean end removes its lock file and socket; SIGKILL (the Subprocess
    // default) would leave them for the next server to clear.
    server_->kill(SIGTERM);
    if (!server_->wait_for(std::chrono::seconds(10))) server_->kill(SIGKILL);
}

std::vector<std::string> VirtualDisplay::command(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& assignments) const {
    std::vector<std::string> env = {"DISPLAY=" + name_};
    env.insert(env.end(), assignments.begin(), assignments.end());
    return with_clean_env(env, argv);
}

RunResult VirtualDisplay::xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/timeout", kToolTimeoutSeconds, "/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    // xdotool reads the text it types in the locale's encoding.
    return run(command(argv, {"LC_ALL=C.UTF-8"}));
}

std::vector<std::string> VirtualDisplay::windows(const std::string& title) const {
    // search matches a pattern and ignores case: check the exact name.
    auto found = xdotool({"search", "--onlyvisible", "--name", "^" + regex_quoted(title) + "$"});
    std::vector<std::string> out;
    for (const auto& id : lines_of(found.output)) {
        auto name = xdotool({"getwindowname", id});
        if (name.exit_code == 0 && name.output == title + "\n") out.push_back(id);
    }
    return out;
}

std::optional<std::string> VirtualDisplay::find_window(const std::string& title) const {
    auto found = windows(title);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::optional<VirtualDisplay::Geometry> VirtualDisplay::geometry(const std::string& window) const {
    // X=…, Y=…, WIDTH=…, HEIGHT=… lines, the position on the screen.
    auto shell = xdotool({"getwindowgeometry", "--shell", window});
    if (shell.exit_code != 0) return std::nullopt;
    Geometry g;
    int found = 0;
    for (const auto& line : lines_of(shell.output)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::stoi(line.substr(eq + 1));
        for (auto [name, field] : {std::pair{"X", &g.x}, std::pair{"Y", &g.y}, std::pair{"WIDTH", &g.width},
                                   std::pair{"HEIGHT", &g.height}}) {
            if (key == name) {
                *field = value;
                ++found;
            }
        }
    }
    if (found != 4) return std::nullopt;
    return g;
}

bool VirtualDisplay::point_at(int x, int y) const {
    return xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}).exit_code == 0;
}

bool VirtualDisplay::move_window(const std::string& window, int x, int y) const {
    return xdotool({"windowmove", "--sync", window, std::to_string(x), std::to_string(y)}).exit_code == 0;
}

bool VirtualDisplay::click(int x, int y) const {
    return xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}).exit_code == 0;
}

bool VirtualDisplay::drag(std::pair<int, int> from, std::pair<int, int> by) const {
    std::vector<std::string> args = {"mousemove", "--sync", std::to_string(from.first), std::to_string(from.second),
                                     "sleep", "0.1", "mousedown", "1"};
    constexpr int kSteps = 10;
    for (int i = 1; i <= kSteps; ++i) {
        // Small steps, as a hand moves: the window follows each of them.
        const int dx = by.first * i / kSteps - by.first * (i - 1) / kSteps;
        const int dy = by.second * i / kSteps - by.second * (i - 1) / kSteps;
        args.insert(args.end(), {"sleep", "0.03", "mousemove_relative", "--", std::to_string(dx), std::to_string(dy)});
    }
    args.insert(args.end(), {"sleep", "0.1", "mouseup", "1"});
    return xdotool(args).exit_code == 0;
}

bool VirtualDisplay::has_window(const std::string& title) const { return find_window(title).has_value(); }

std::optional<std::string> VirtualDisplay::wait_for_window(const std::string& title,
                                                           std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto id = find_window(title)) return id;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool VirtualDisplay::press(const std::string& window, const std::vector<std::string>& keys) const {
    // Without a window manager nobody else hands out the focus.
    std::vector<std::string> args = {"windowfocus", "--sync", window, "key", "--delay", "20"};
    args.insert(args.end(), keys.begin(), keys.end());
    return xdotool(args).exit_code == 0;
}

bool VirtualDisplay::type(const std::string& window, const std::string& text) const {
    // `type` takes every remaining argument as text, so nothing may follow it.
    return xdotool({"windowfocus", "--sync", window, "type", "--delay", "10", text}).exit_code == 0;
}

std::filesystem::path VirtualDisplay::screenshot(const std::string& name) const {
    const std::filesystem::path dir = VELMORA_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    const auto png = dir / (name + ".png");
    auto shot = run(command({"/usr/bin/timeout", kScreenshotTimeoutSeconds, "/usr/bin/import", "-window", "root", png.string()}));
    if (shot.exit_code != 0) throw std::runtime_error("cannot take a screenshot of " + name_);
    return png;
}

Compositor::Compositor(const VirtualDisplay& display)
    : process_(std::make_unique<Subprocess>(display.command({"/usr/bin/xcompmgr"}), "/dev/null")) {
    // xcompmgr names the window that holds its compositing-manager selection
    // "xcompmgr" once it has taken over the screen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
        auto found = run(display.command({"/usr/bin/timeout", kToolTimeoutSeconds, "/usr/bin/xdotool", "search",
                                          "--name", "^xcompmgr$"}));
        if (found.exit_code == 0 && !found.output.empty()) return;
        if (process_->try_wait() || std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("xcompmgr did not start on " + display.name());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Compositor::~Compositor() {
    process_->kill(SIGTERM);
    if (!process_->wait_for(std::chrono::seconds(10))) process_->kill(SIGKILL);
}

SolidWindow::SolidWindow(const VirtualDisplay& display, const std::string& colour) {
    // ImageMagick's viewer shows the picture in a plain window of its size;
    // without a window manager it has no frame and stays where it is put.
    const std::string title = "solid " + colour;
    process_ = std::make_unique<Subprocess>(
        display.command({"/usr/bin/display", "-title", title, "-borderwidth", "0", "-geometry", "+0+0", "-size",
                         "4000x4000", "xc:" + colour}),
        "/dev/null");
    if (!display.wait_for_window(title, std::chrono::seconds(30)))
        throw std::runtime_error("no solid window on " + display.name());
}

SolidWindow::~SolidWindow() {
    process_->kill(SIGTERM);
    if (!process_->wait_for(std::chrono::seconds(10))) process_->kill(SIGKILL);
}

int Rgb::distance(const Rgb& o) const {
    return std::max({std::abs(r - o.r), std::abs(g - o.g), std::abs(b - o.b)});
}

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Picture::Picture(const std::filesystem::path& png) {
    int channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(stbi_load(png.c_str(), &width_, &height_, &channels, 3),
                                                           stbi_image_free);
    if (!pixels) throw std::runtime_error("cannot read " + png.string());
    rgb_.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width_) * height_ * 3);
}

Rgb Picture::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw std::out_of_range("pixel outside the picture");
    const std::size_t i = (static_cast<std::size_t>(y) * width_ + x) * 3;
    return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
}

bool Picture::same_in(const Picture& other, int x0, int y0, int x1, int y1) const {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (at(x, y) != other.at(x, y)) return false;
    return true;
}

}  // namespace launcher::testing
