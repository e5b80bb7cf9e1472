/*
 * Turns the player's Play into a started game: start_game rejects a config without an executable,
 * and start checks that the path names a regular file, then runs it through the given shell with
 * "IP=<server>" in its own folder and turns each failure into the text to show.
 */
#include "game_start.hpp"

#include "build_config.hpp"
#include "utf8.hpp"

#include <fmt/format.h>

#include <system_error>

namespace launcher {

namespace fs = std::filesystem;

namespace {

Status start(const fs::path& exe, const platform::ShellStart& shell) {
    std::error_code ec;
    // The error_code overload never throws, so a path that cannot be inspected is reported as not
    // found.
    if (!fs::is_regular_file(exe, ec)) return fail(fmt::format("game executable not found at {}", path_text(exe)));
    if (!exe.has_parent_path()) return fail("game executable has no parent directory");
    const fs::path dir = exe.parent_path();
    const std::string parameter = fmt::format("IP={}", build_config::GAME_SERVER_IP);

    auto started = shell(exe, parameter, dir);
    if (started) return {};
    // Only the Windows shell asks the player anything (an elevation prompt,
    // ERROR_CANCELLED when declined); the POSIX start never reports this.
    if (started.error().cancelled) return fail("Launch cancelled — the game needs permission to start.");
    if (started.error().needs_wine) return fail("This game needs Wine — please install it.");
    // Any other failure carries the OS error code, with the executable's path added as context.
    return fail(platform::os_error(started.error().os_code).context(fmt::format("failed to start {}", path_text(exe))));
}

}  // namespace

std::optional<std::string> start_game(const Config& config, const platform::ShellStart& shell) {
    if (!config.game_exe) return "Game executable not found — try reinstalling.";
    const fs::path exe = *config.game_exe;
    auto status = start(exe, shell);
    if (!status) return status.error().long_form();
    return std::nullopt;
}

}  // namespace launcher
