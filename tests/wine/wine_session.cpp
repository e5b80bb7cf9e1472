#include "wine/wine_session.hpp"

#include "support/subprocess.hpp"

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace launcher::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWine64 = "/usr/lib/wine/wine64";
constexpr const char* kWineserver = "/usr/bin/wineserver";

std::string shell_quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

fs::path windows_build() {
    const char* dir = std::getenv("VELMORA_WINDOWS_BUILD");
    if (dir == nullptr || *dir == '\0')
        throw std::runtime_error("VELMORA_WINDOWS_BUILD does not name the Windows build folder (its ctest sets it)");
    return dir;
}

std::string windows_path(const fs::path& path) {
    std::string out = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

WineSession::WineSession(const VirtualDisplay& display, fs::path prefix)
    : display_(display), prefix_(std::move(prefix)) {
    fs::create_directories(prefix_);
    // The server outlives a test that crashes only by a few seconds: it goes
    // by itself once nothing but Wine's own programs are left.
    run_detached({kWineserver, "-p5"});
    // Starts the desktop on the display, and makes the prefix on first use.
    run_detached({kWine64, "wineboot"});
    if (!fs::is_directory(prefix_ / "drive_c/windows")) {
        throw std::runtime_error("Wine made no prefix in " + prefix_.string());
    }
}

WineSession::~WineSession() {
    try {
        run_detached({kWineserver, "-k"});
    } catch (...) {
        // The server ends by itself shortly anyway.
    }
}

std::vector<std::string> WineSession::environment() const {
    return {"WINEPREFIX=" + prefix_.string(), "WINEARCH=win64", "WINEDEBUG=-all",
            // No prompts to install Wine's Mono and Gecko into a new prefix.
            "WINEDLLOVERRIDES=mscoree,mshtml=", "HOME=" + prefix_.string(),
            // Wine converts names of this machine and arguments through the
            // locale's character set: UTF-8, or non-ASCII names break.
            "LC_ALL=C.UTF-8"};
}

std::vector<std::string> WineSession::command(const fs::path& exe, const std::vector<std::string>& args,
                                              const std::vector<std::string>& assignments) const {
    std::vector<std::string> env = environment();
    env.insert(env.end(), assignments.begin(), assignments.end());
    std::vector<std::string> argv = {kWine64, exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return display_.command(argv, env);
}

fs::path WineSession::user_folder() const {
    // Wine names it after the user of this machine; Public is everyone's.
    for (const auto& entry : fs::directory_iterator(prefix_ / "drive_c/users")) {
        if (entry.is_directory() && entry.path().filename() != "Public") return entry.path();
    }
    throw std::runtime_error("no user folder in " + prefix_.string());
}

void WineSession::run_detached(const std::vector<std::string>& argv) const {
    std::string line = "exec";
    for (const auto& word : display_.command(argv, environment())) line += " " + shell_quoted(word);
    line += " </dev/null >/dev/null 2>&1";
    const RunResult result = run({"/bin/sh", "-c", line});
    if (result.exit_code != 0 && argv[0] == kWine64) {
        throw std::runtime_error("wine64 " + argv.back() + " failed with " + std::to_string(result.exit_code));
    }
}

}  // namespace launcher::testing
