// Starting the game when the player presses Play.
#pragma once

#include "config.hpp"
#include "platform.hpp"

#include <optional>
#include <string>

namespace launcher {

// Starts `config.game_exe` through `shell` with the single argument
// "IP=<game server>" in the executable's folder, without waiting for it.
// Returns the status text to show: nothing when the game started, else why
// it did not. Logs nothing. The window's Play (`launch_game`) is this with
// the window's own settings and shell.
[[nodiscard]] std::optional<std::string> start_game(const Config& config, const platform::ShellStart& shell);

}  // namespace launcher
