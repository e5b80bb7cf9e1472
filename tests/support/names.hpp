// A file name that is not valid text, as each system allows one: bytes that
// are not UTF-8 here, an unpaired UTF-16 surrogate on Windows (NTFS takes
// it). path::string() throws on the Windows one.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace launcher::testing {

inline std::filesystem::path name_not_text() {
#ifdef _WIN32
    return std::filesystem::path(std::wstring(L"velmora \xD800 games"));
#else
    return std::filesystem::path(std::string("velmora \xFF games"));
#endif
}

// Whether a folder of that name can be made in `parent`. Linux and NTFS take
// the name; Wine refuses it ("No such file or directory"), so under Wine the
// steps that would make one must fail readably instead.
inline bool can_hold_name_not_text(const std::filesystem::path& parent) {
    std::error_code ec;
    const std::filesystem::path probe = parent / name_not_text();
    if (!std::filesystem::create_directory(probe, ec)) return false;
    std::filesystem::remove(probe, ec);
    return true;
}

// How the player and the log see that name.
inline const std::string kNameNotTextShown = "velmora \uFFFD games";

}  // namespace launcher::testing
