// Moving the launcher's own executable into the install folder after an
// install, so that the player starts it from beside the client next time.
#pragma once

#include "error.hpp"
#include "platform.hpp"

#include <filesystem>
#include <string_view>

namespace launcher {

inline constexpr std::string_view kRelocateTarget = "launcher::relocate";

enum class Relocation {
    Stayed,  // already runs from the install folder; nothing changed on disk
    Moved,   // now lies in the install folder only
    Copied,  // a copy lies in the install folder; the old file could not be deleted
};

// `current_exe` gives the running executable's path: the window passes the
// one of its platform calls (`platform::Services`).
[[nodiscard]] Result<Relocation> relocate_launcher(const std::filesystem::path& install_dir,
                                                   const platform::CurrentExe& current_exe);

}  // namespace launcher
