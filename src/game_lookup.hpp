// Finding the game executable `system/l2.exe` of an installed client, both
// names matched ignoring ASCII case, in a folder or one of its direct
// subfolders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace launcher {

// The child of `folder` called `name`: the exact spelling when it exists (of
// any kind), else the first listing entry whose name equals `name` ignoring
// ASCII case.
[[nodiscard]] std::optional<std::filesystem::path> find_entry_ignore_case(const std::filesystem::path& folder,
                                                                          std::string_view name);
// `system/l2.exe` directly under `folder`, only when it is a file.
[[nodiscard]] std::optional<std::filesystem::path> find_game_exe_in(const std::filesystem::path& folder);
// `system/l2.exe` under `folder`, else under the first of its direct
// subfolders (in listing order) that holds one.
[[nodiscard]] std::optional<std::filesystem::path> locate_game_exe(const std::filesystem::path& folder);

}  // namespace launcher
