// A stand-in launcher executable for the relocation suites, and a
// running-program lookup that names it.
#pragma once

#include "platform.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>

namespace launcher::testing {

inline const std::string kLauncher = "launcher build 42";

inline platform::CurrentExe exe_at(std::filesystem::path p) {
    return [p] { return Result<std::filesystem::path>(p); };
}

// A launcher executable at `path`.
inline void put_launcher(const std::filesystem::path& path) {
    write_file(path, kLauncher);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

}  // namespace launcher::testing
