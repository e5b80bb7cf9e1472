// The launcher's settings record, the per-user folder it lives in, and its
// file `launcher.json`.
#pragma once

#include "error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

inline constexpr std::string_view kConfigTarget = "launcher::config";

struct Config {
    std::filesystem::path install_dir;
    std::optional<std::filesystem::path> game_exe;

    // The profile folder joined with `velmora` ("./velmora" without a
    // profile folder), no game executable.
    [[nodiscard]] static Config defaults();
    // Reads `launcher.json` from `config_dir()`; never fails: a missing or
    // unreadable file gives the defaults silently, a malformed one the
    // defaults with a warning.
    [[nodiscard]] static Config load();
    // Writes `launcher.json` into `config_dir()`, creating the folder. The
    // old file stays as it was when this fails.
    [[nodiscard]] Status save() const;

    bool operator==(const Config&) const = default;
};

// The settings folder, resolved anew at each call: the roaming application
// data folder joined with `velmora` and `config`, or "." when the per-user
// folders cannot be found.
[[nodiscard]] std::filesystem::path config_dir();

// The file's written form: four lines, two-space indent, no final line feed.
// Fails with "path contains invalid UTF-8 characters" when a path is not
// Unicode.
[[nodiscard]] Result<std::string> config_to_json(const Config& config);
// The file's read form (object or array). The error text is the JSON
// reader's description of what is wrong.
[[nodiscard]] Result<Config> config_from_json(std::string_view text);

}  // namespace launcher
