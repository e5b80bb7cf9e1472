// The published manifest: its records, the JSON document rules and the
// validation that runs before anything on disk is looked at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace launcher {

struct ManifestFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<std::string> url;
    bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
    std::optional<std::string> version;
    std::optional<std::string> base_url;  // "baseUrl"
    std::vector<ManifestFile> files;
    bool operator==(const Manifest&) const = default;
};

// The reader's message with " at line {} column {}"; no URL context.
[[nodiscard]] Result<Manifest> parse_manifest(std::string_view body);
// The first bad entry's message; no URL context.
[[nodiscard]] Status validate_manifest(const Manifest& manifest);

}  // namespace launcher
