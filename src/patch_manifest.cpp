#include "patch_manifest.hpp"

#include <fmt/format.h>

#include "json.hpp"
#include "safe_join.hpp"

namespace launcher {
namespace {

const json::Record<ManifestFile>& manifest_file_record() {
    static const json::Record<ManifestFile> record{"ManifestFile",
                                                   {
                                                       json::field("path", &ManifestFile::path),
                                                       json::field("size", &ManifestFile::size),
                                                       json::field("sha256", &ManifestFile::sha256),
                                                       json::field("url", &ManifestFile::url),
                                                   }};
    return record;
}

const json::Record<Manifest>& manifest_record() {
    static const json::Record<Manifest> record{"Manifest",
                                               {
                                                   json::field("version", &Manifest::version),
                                                   json::field("baseUrl", &Manifest::base_url),
                                                   json::field("files", &Manifest::files, manifest_file_record()),
                                               }};
    return record;
}

bool lower_hex_digest(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view body) { return json::parse(body, manifest_record()); }

Status validate_manifest(const Manifest& manifest) {
    // The digest names the partial download on disk and the path is joined
    // under the client root, so both are checked before any file is touched.
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const ManifestFile& file = manifest.files[i];
        if (!lower_hex_digest(file.sha256))
            return fail(fmt::format("files[{}].sha256 must be 64 lowercase hex characters", i));
        if (!safe_join("/root", file.path))
            return fail(fmt::format("files[{}].path {} escapes the client root", i, json::quoted(file.path)));
    }
    return {};
}

}  // namespace launcher
