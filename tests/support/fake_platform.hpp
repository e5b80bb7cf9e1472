// A stand-in for the window's operating-system calls: answers the folder
// picker from a script, records every game start, and reports whatever
// executable path a test chooses.
#pragma once

#include "error.hpp"
#include "platform_gui.hpp"

#include <cerrno>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launcher::testing {

class FakePlatform {
public:
    struct PickCall {
        std::string title;
        std::filesystem::path start;
    };
    struct ShellCall {
        std::filesystem::path file;
        std::string argument;
        std::filesystem::path working_dir;
    };
    struct Box {
        std::string caption;
        std::string text;
    };

    // The running executable's path; nullopt makes the call fail.
    std::optional<std::filesystem::path> exe;
    // Answers of the folder picker, in order; nullopt is a cancelled dialog.
    // Asked once more than scripted, it cancels.
    std::deque<std::optional<std::filesystem::path>> picks;
    platform::ShellStartResult shell_answer;

    std::vector<PickCall> pick_calls;
    std::vector<ShellCall> shell_calls;
    std::vector<Box> boxes;

    // Bound to this object, which must outlive them.
    [[nodiscard]] platform::Services services() {
        return platform::Services{
            .pick_folder =
                [this](const std::string& title, const std::filesystem::path& start) {
                    pick_calls.push_back({title, start});
                    if (picks.empty()) return std::optional<std::filesystem::path>();
                    auto answer = picks.front();
                    picks.pop_front();
                    return answer;
                },
            .message_box = [this](const std::string& caption, const std::string& text) { boxes.push_back({caption, text}); },
            .shell_start =
                [this](const std::filesystem::path& file, std::string_view argument, const std::filesystem::path& dir) {
                    shell_calls.push_back({file, std::string(argument), dir});
                    return shell_answer;
                },
            .current_exe = [this]() -> Result<std::filesystem::path> {
                if (!exe) return fail(Error::os(ENOENT));
                return *exe;
            },
        };
    }
};

}  // namespace launcher::testing
