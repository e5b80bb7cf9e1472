#include "game_lookup.hpp"

#include <string>
#include <system_error>

namespace launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSystemDir = "system";
constexpr std::string_view kGameExe = "l2.exe";

unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Byte for byte, folding only A-Z: a non-ASCII letter must match exactly.
bool equal_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The entry's name as UTF-8, or nothing when it is not Unicode text.
std::optional<std::string> utf8_name(const fs::path& name) {
    try {
        const std::u8string u8 = name.u8string();
        return std::string(u8.begin(), u8.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<fs::path> find_entry_ignore_case(const fs::path& folder, std::string_view name) {
    fs::path exact = folder / name;
    std::error_code ec;
    // status() follows links; any kind of file counts.
    const fs::file_status st = fs::status(exact, ec);
    if (!ec && fs::exists(st)) return exact;

    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    // An entry the listing cannot read ends the standard iterator (it turns
    // into the end iterator with `ec` set), so there is no next one to ask for.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path entry_name = it->path().filename();
        const auto text = utf8_name(entry_name);
        if (!text) continue;
        if (equal_ignore_ascii_case(*text, name)) return folder / entry_name;
    }
    return std::nullopt;
}

std::optional<fs::path> find_game_exe_in(const fs::path& folder) {
    const auto system = find_entry_ignore_case(folder, kSystemDir);
    if (!system) return std::nullopt;
    auto exe = find_entry_ignore_case(*system, kGameExe);
    if (!exe) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*exe, ec)) return std::nullopt;
    return exe;
}

std::optional<fs::path> locate_game_exe(const fs::path& folder) {
    if (auto hit = find_game_exe_in(folder)) return hit;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& sub = it->path();
        std::error_code status_ec;
        if (!fs::is_directory(sub, status_ec)) continue;
        if (auto hit = find_game_exe_in(sub)) return hit;
    }
    return std::nullopt;
}

}  // namespace launcher
