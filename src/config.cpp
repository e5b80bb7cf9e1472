#include "config.hpp"

#include "file_io.hpp"
#include "json.hpp"
#include "log.hpp"
#include "platform.hpp"
#include "utf8.hpp"

#include <fmt/format.h>

#include <fcntl.h>

#include <system_error>

namespace launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "launcher.json";
constexpr std::string_view kInvalidUtf8 = "path contains invalid UTF-8 characters";

// The path as UTF-8 text, or nothing when it is not Unicode.
std::optional<std::string> path_utf8(const fs::path& p) {
    std::u8string u8;
    try {
        u8 = p.u8string();  // can only throw where paths are UTF-16
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string text(u8.begin(), u8.end());
    if (!utf8::is_valid(text)) return std::nullopt;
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

fs::path path_from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The file as the reader sees it: both fields optional; what the document
// leaves out is filled from the defaults once the record closes.
struct StoredConfig {
    std::string install_dir;
    std::optional<std::string> game_exe;
    bool has_install_dir = false;
};

const json::Record<StoredConfig>& stored_config_record() {
    static const json::Record<StoredConfig> record{
        "Config",
        {
            json::field("install_dir", &StoredConfig::install_dir, json::Need::Optional),
            json::field("game_exe", &StoredConfig::game_exe, json::Need::Optional),
        },
        [](StoredConfig& c, json::FieldSet seen) { c.has_install_dir = seen.contains(0); },
    };
    return record;
}

// The whole file, or nothing when it cannot be read for any reason.
std::optional<std::string> read_whole_file(const fs::path& path) {
    const UniqueFd file = open_file(path, O_RDONLY);
    if (!file) return std::nullopt;
    std::string text;
    std::byte chunk[8192];
    while (true) {
        const auto n = read_some(file.get(), chunk);
        if (!n) return std::nullopt;  // a folder, say
        if (*n == 0) return text;
        text.append(reinterpret_cast<const char*>(chunk), *n);
    }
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

Result<Config> config_from_json(std::string_view text) {
    auto stored = json::parse(text, stored_config_record());
    if (!stored) return fail(std::move(stored.error()));
    Config config;
    config.install_dir = stored->has_install_dir ? path_from_utf8(stored->install_dir) : Config::defaults().install_dir;
    if (stored->game_exe) config.game_exe = path_from_utf8(*stored->game_exe);
    return config;
}

Config Config::load() {
    const fs::path path = config_file();
    const auto text = read_whole_file(path);
    if (!text || !utf8::is_valid(*text)) return defaults();
    auto config = config_from_json(*text);
    if (!config) {
        // The file stays as it is: the player (or the next save) decides.
        log::warn(kConfigTarget, "config at {} is malformed ({}); using defaults", path_text(path),
                  config.error().long_form());
        return defaults();
    }
    return std::move(*config);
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
    // Beside, to the disk, then renamed over: a failure or a crash at any
    // step leaves the old file whole.
    return replace_with_bytes(path, *text);
}

}  // namespace launcher
