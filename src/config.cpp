#include "config.hpp"

#include "log.hpp"
#include "platform.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <system_error>

namespace launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "launcher.json";
constexpr std::string_view kInvalidUtf8 = "path contains invalid UTF-8 characters";

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// The path as UTF-8 text, or nothing when it is not Unicode.
std::optional<std::string> path_utf8(const fs::path& p) {
    std::u8string u8;
    try {
        u8 = p.u8string();  // can only throw where paths are UTF-16
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string text(u8.begin(), u8.end());
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                else
                    out += c;
        }
    }
    out += '"';
}

fs::path config_file() { return config_dir() / kFileName; }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Writes `text` to a new file beside `target` and renames it over `target`,
// so a failure at any step leaves the old file whole.
Status replace_file(const fs::path& target, std::string_view text) {
    std::random_device rd;
    fs::path temp;
    FilePtr file;
    for (int attempt = 0; attempt < 8 && !file; ++attempt) {
        temp = target;
        temp += fmt::format(".{:08x}.tmp", rd());
        // "x": never reuse a file someone else is writing.
        file.reset(std::fopen(temp.c_str(), "wbx"));
        if (!file && errno != EEXIST) return fail_errno();
    }
    if (!file) return fail_os(EEXIST);

    const auto discard = [&temp] {
        std::error_code ignored;
        fs::remove(temp, ignored);
    };
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
        const int err = errno;
        file.reset();
        discard();
        return fail_os(err);
    }
    if (std::fclose(file.release()) != 0) {
        const int err = errno;
        discard();
        return fail_os(err);
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        discard();
        return fail(Error::from(ec));
    }
    return {};
}

}  // namespace

fs::path config_dir() {
    const auto roaming = platform::known_folder(platform::KnownFolder::RoamingAppData);
    const auto local = platform::known_folder(platform::KnownFolder::LocalAppData);
    if (!roaming || !local) return ".";
    return *roaming / "velmora" / "config";
}

Config Config::defaults() {
    const auto profile = platform::known_folder(platform::KnownFolder::Profile);
    return Config{.install_dir = profile.value_or(".") / "velmora", .game_exe = std::nullopt};
}

Result<std::string> config_to_json(const Config& config) {
    const auto install_dir = path_utf8(config.install_dir);
    if (!install_dir) return fail(std::string(kInvalidUtf8));
    std::optional<std::string> game_exe;
    if (config.game_exe) {
        game_exe = path_utf8(*config.game_exe);
        if (!game_exe) return fail(std::string(kInvalidUtf8));
    }
    std::string out = "{\n  \"install_dir\": ";
    append_json_string(out, *install_dir);
    out += ",\n  \"game_exe\": ";
    if (game_exe) append_json_string(out, *game_exe);
    else out += "null";
    out += "\n}";
    return out;
}

Status Config::save() const {
    const fs::path path = config_file();
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(Error::from(ec));
    }
    auto text = config_to_json(*this);
    if (!text) return fail(std::move(text.error()));
    return replace_file(path, *text);
}

}  // namespace launcher
