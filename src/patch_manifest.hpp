// The published manifest: its records, the JSON document rules and the
// validation that runs before anything on disk is looked at.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "sha256.hpp"

namespace launcher {

// Where a parsed manifest keeps the texts of its entries: blocks that never
// move once written, so the views into them stay valid for as long as the
// store lives, and 200,000 paths cost 200,000 paths' bytes rather than as
// many allocations.
class TextStore {
public:
    // A copy of `text` that lives as long as the store.
    [[nodiscard]] std::string_view keep(std::string_view text);

private:
    static constexpr std::size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = kBlock;  // of the last block; full: none yet
};

// One entry of `files`, kept compact: a manifest of a large client holds
// hundreds of thousands of them. The texts live in the manifest's store.
struct ManifestFile {
    std::string_view path;  // as the manifest writes it
    std::uint64_t size = 0;
    Digest sha256;
    std::optional<std::string_view> url;
    bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
    Manifest() = default;
    Manifest(std::optional<std::string> version_, std::optional<std::string> base_url_, std::vector<ManifestFile> files_)
        : version(std::move(version_)), base_url(std::move(base_url_)), files(std::move(files_)) {}

    std::optional<std::string> version;
    std::optional<std::string> base_url;  // "baseUrl"
    std::vector<ManifestFile> files;
    // Of a parsed manifest: the first entry whose `sha256` was not 64
    // lower-case hex characters (its `Digest` is then all zeros), for the
    // validation to report in its turn.
    std::optional<std::size_t> first_malformed_digest;
    // Of a parsed manifest: what the entries' texts point into, shared by
    // copies. A manifest built by hand may point elsewhere.
    std::shared_ptr<const TextStore> texts;

    bool operator==(const Manifest& other) const {
        return version == other.version && base_url == other.base_url && files == other.files &&
               first_malformed_digest == other.first_malformed_digest;
    }
};

// The reader's message with " at line {} column {}"; no URL context.
[[nodiscard]] Result<Manifest> parse_manifest(std::string_view body);
// The first bad entry's message; no URL context.
[[nodiscard]] Status validate_manifest(const Manifest& manifest);

}  // namespace launcher
