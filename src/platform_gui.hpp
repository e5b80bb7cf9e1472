// The GUI half of the platform layer: the native folder picker and message
// box (platform_gui_<os>.cpp, in the window's target), and the one set of
// operating-system calls the window makes, which a headless test replaces as
// a whole.
#pragma once

#include "platform.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace launcher::platform {

// A modal folder chooser titled `title`, opening at `start` (the platform's
// own choice when `start` is empty), with no owner window and no filters.
// Blocks until it closes; nullopt when the player cancelled it.
[[nodiscard]] std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                               const std::filesystem::path& start);

// A modal message box with an OK button; blocks until it closes.
void message_box(const std::string& caption, const std::string& text);

// Every call the window makes to the operating system beyond plain files.
struct Services {
    std::function<std::optional<std::filesystem::path>(const std::string& title, const std::filesystem::path& start)>
        pick_folder;
    std::function<void(const std::string& caption, const std::string& text)> message_box;
    ShellStart shell_start;
    CurrentExe current_exe;

    // The real ones. Inline so that a program that never asks for them (the
    // headless tests) does not need the native dialogs linked in.
    [[nodiscard]] static Services native() {
        return Services{
            .pick_folder = platform::pick_folder,
            .message_box = platform::message_box,
            .shell_start = platform::shell_start,
            .current_exe = platform::current_exe,
        };
    }
};

}  // namespace launcher::platform
