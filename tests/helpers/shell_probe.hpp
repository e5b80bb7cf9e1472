// What the two halves of the shell probe share (shell_probe.cpp): each
// system's half has main, reads the arguments as that system gives them and
// adds the commands only it can run.
#pragma once

#include <filesystem>
#include <vector>

namespace launcher::probe {

// Runs the command in args[0] with the rest as its arguments; 2 and a usage
// line on standard error when there is no such command.
int run(const std::vector<std::filesystem::path>& args);

}  // namespace launcher::probe
