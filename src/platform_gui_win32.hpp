// The native dialogs on Windows: the message box and the folder picker.
// Both block the calling thread, which is the GUI thread, until closed.
#pragma once

#include "error.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace launcher::platform {

// `text` under `caption`, with an information icon and one OK button, owned
// by no window (MessageBoxW with MB_OK | MB_ICONINFORMATION). Returns once it
// is dismissed; without a desktop to show it on, at once.
void show_message_box(std::string_view caption, std::string_view text);

// The system's folder dialog titled `title`, owned by no window, opening at
// `start` (where the system chooses when `start` is empty or cannot be
// opened). The folder picked, nullopt when the player cancelled, or an error
// when no dialog could be shown.
[[nodiscard]] Result<std::optional<std::filesystem::path>> pick_folder(std::string_view title,
                                                                      const std::filesystem::path& start);

}  // namespace launcher::platform
