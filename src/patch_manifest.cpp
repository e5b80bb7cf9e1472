#include "patch_manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "json.hpp"
#include "safe_join.hpp"

namespace launcher {

std::string_view TextStore::keep(std::string_view text) {
    if (text.empty()) return {};
    // A text too long for a block gets one of its own; the block being
    // filled stays the last, so its free room is not lost.
    if (text.size() > kBlock / 4) {
        auto own = std::make_unique<char[]>(text.size());
        std::memcpy(own.get(), text.data(), text.size());
        const std::string_view kept(own.get(), text.size());
        blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(own));
        return kept;
    }
    if (kBlock - used_ < text.size()) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
}

Result<Manifest> parse_manifest(std::string_view body) {
    // The records are made for each parse: their fields keep texts in this
    // parse's store and note which entry first had a malformed digest.
    auto texts = std::make_shared<TextStore>();
    std::size_t entries = 0;
    bool malformed = false;  // the entry being read
    std::optional<std::size_t> first_malformed;

    const json::Record<ManifestFile> file_record{
        "ManifestFile",
        {
            json::string_field<ManifestFile>("path", json::Need::Required,
                                              [&](ManifestFile& f, std::string&& v) { f.path = texts->keep(v); }),
            json::field("size", &ManifestFile::size),
            json::string_field<ManifestFile>("sha256", json::Need::Required,
                                              [&](ManifestFile& f, std::string&& v) {
                                                  auto digest = Digest::from_hex(v);
                                                  malformed = !digest;
                                                  f.sha256 = digest.value_or(Digest{});
                                              }),
            json::nullable_string_field<ManifestFile>("url", json::Need::Optional,
                                                       [&](ManifestFile& f, std::optional<std::string>&& v) {
                                                           if (v) f.url = texts->keep(*v);
                                                           else f.url.reset();
                                                       }),
        },
        [&](ManifestFile&, json::FieldSet) {
            if (malformed && !first_malformed) first_malformed = entries;
            malformed = false;
            ++entries;
        }};
    const json::Record<Manifest> manifest_record{"Manifest",
                                                 {
                                                     json::field("version", &Manifest::version),
                                                     json::field("baseUrl", &Manifest::base_url),
                                                     json::field("files", &Manifest::files, file_record),
                                                 }};
    auto manifest = json::parse(body, manifest_record);
    if (!manifest) return manifest;
    manifest->first_malformed_digest = first_malformed;
    manifest->texts = std::move(texts);
    return manifest;
}

Status validate_manifest(const Manifest& manifest) {
    // The digest names the partial download on disk and the path is joined
    // under the client root, so both are checked before any file is touched.
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const ManifestFile& file = manifest.files[i];
        if (manifest.first_malformed_digest == i)
            return fail(fmt::format("files[{}].sha256 must be 64 lowercase hex characters", i));
        if (!safe_join("/root", file.path))
            return fail(fmt::format("files[{}].path {} escapes the client root", i, json::quoted(file.path)));
    }
    return {};
}

}  // namespace launcher
