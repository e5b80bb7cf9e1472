// The sample client published as an operator's download host publishes a
// client, for tests that run the real workers against a real web server: a
// temp folder filled by demo/make-client (the generator the demo uses) and
// served by nginx on 127.0.0.1, which honours byte ranges. Everything goes
// when the object goes.
//
//   /client/manifest.json    version, "baseUrl" = url("/client/files"), files
//   /client/client.zip       the whole client, made by Info-ZIP zip
//   /client/files/<path>     each listed file, where the manifest's base points
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/nginx.hpp"
#include "support/temp_dir.hpp"

namespace launcher::testing {

class LocalDownloadHost {
public:
    // Throws when the client cannot be generated or nginx does not start.
    // `limit_rate`: as Nginx's, for a host slow enough to stop in mid-file.
    explicit LocalDownloadHost(const std::string& limit_rate = "");

    [[nodiscard]] std::string manifest_url() const { return nginx_.url("/client/manifest.json"); }
    [[nodiscard]] std::string archive_url() const { return nginx_.url("/client/client.zip"); }
    // The published client tree: what an install followed by a check must
    // leave on disk, file for file.
    [[nodiscard]] std::filesystem::path tree() const { return www() / "client/files"; }
    [[nodiscard]] std::filesystem::path manifest_file() const { return www() / "client/manifest.json"; }
    [[nodiscard]] const Nginx& server() const { return nginx_; }

    struct PublishedFile {
        std::string path;  // as the manifest spells it (UTF-8, "/" between folders)
        std::uint64_t size = 0;
    };
    // The manifest's entries, read the plain way: one entry per line,
    // `{"path": "…", "size": N, …}`, as demo/make-client writes it.
    [[nodiscard]] std::vector<PublishedFile> published_files() const;
    // The listed files that are missing under `root`, or differ there from
    // the published bytes; empty when the client under `root` is as published.
    [[nodiscard]] std::vector<std::string> differences(const std::filesystem::path& root) const;

private:
    [[nodiscard]] std::filesystem::path www() const { return dir_ / "www"; }

    TempDir dir_;
    Nginx nginx_;
};

}  // namespace launcher::testing
