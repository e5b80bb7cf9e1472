// The one gate through which an outside name (an archive entry, a manifest
// path) becomes a path on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace launcher {

// `base` followed by the name's components, or nullopt when the name is
// absolute, climbs with "..", holds a colon or a NUL in any component, or names the
// base itself. "/" and "\" both separate components. Pure: no disk access.
[[nodiscard]] std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                                             std::string_view entry_path);

}  // namespace launcher
