#include "safe_join.hpp"

#include <string>

namespace launcher {

std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view entry_path) {
    std::string name(entry_path);
    for (char& c : name)
        if (c == '\\') c = '/';
    // Also covers "//server/share" and "\\?\" once backslashes count as slashes.
    if (!name.empty() && name.front() == '/') return std::nullopt;

    std::filesystem::path result = base;
    bool appended = false;
    std::string_view rest = name;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (piece.empty() || piece == ".") continue;
        // A colon anywhere is a drive designator or an alternate stream on
        // Windows; refused on every platform so a manifest means the same everywhere.
        if (piece == ".." || piece.find(':') != std::string_view::npos) return std::nullopt;
        // The OS ends a name at its first NUL, so "..\0x" would be opened as "..".
        if (piece.find('\0') != std::string_view::npos) return std::nullopt;
        // Names are UTF-8 whatever the platform's narrow encoding is.
        result /= std::filesystem::path(std::u8string(piece.begin(), piece.end()));
        appended = true;
    }
    if (!appended) return std::nullopt;
    return result;
}

}  // namespace launcher
