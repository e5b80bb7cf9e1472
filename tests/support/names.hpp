// A file name that is not valid text, as each system allows one: bytes that
// are not UTF-8 here, an unpaired UTF-16 surrogate on Windows (NTFS takes
// it). path::string() throws on the Windows one.
#pragma once

#include <filesystem>
#include <string>

namespace launcher::testing {

inline std::filesystem::path name_not_text() {
#ifdef _WIN32
    return std::filesystem::path(std::wstring(L"velmora \xD800 games"));
#else
    return std::filesystem::path(std::string("velmora \xFF games"));
#endif
}

// How the player and the log see that name.
inline const std::string kNameNotTextShown = "velmora \uFFFD games";

}  // namespace launcher::testing
