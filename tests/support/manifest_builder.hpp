// Patch manifests for tests: the entry of a file with its size and digest,
// and the JSON a download host publishes.
#pragma once

#include "sha256.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher::testing {

// Hashes all of `data` with Sha256 and returns what finalize gives; entry_for stores that value as
// the entry's sha256, and manifest_json writes it as a JSON string.
[[nodiscard]] inline std::string digest(std::string_view data) {
    Sha256 h;
    h.update(data);
    return std::move(h).finalize();
}

struct ManifestEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<std::string> url;
};

// The size is the byte count of `content`, so entry_for("a.txt", "abc") gets size 3. The url is
// left empty, so manifest_json writes no "url" key for this entry.
[[nodiscard]] inline ManifestEntry entry_for(std::string path, std::string_view content) {
    return ManifestEntry{std::move(path), content.size(), digest(content), std::nullopt};
}

[[nodiscard]] inline std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", c);
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The "version" and "baseUrl" keys come first, and only when given. An empty list still yields
// "files": [].
[[nodiscard]] inline std::string manifest_json(const std::vector<ManifestEntry>& entries,
                                               std::optional<std::string> version = std::nullopt,
                                               std::optional<std::string> base_url = std::nullopt) {
    std::string out = "{";
    if (version) out += "\"version\": " + json_string(*version) + ", ";
    if (base_url) out += "\"baseUrl\": " + json_string(*base_url) + ", ";
    out += "\"files\": [";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        // Writes a separator before every entry but the first.
        if (i) out += ", ";
        out += fmt::format("{{\"path\": {}, \"size\": {}, \"sha256\": {}", json_string(e.path), e.size,
                           json_string(e.sha256));
        if (e.url) out += ", \"url\": " + json_string(*e.url);
        out += "}";
    }
    return out + "]}";
}

}  // namespace launcher::testing
