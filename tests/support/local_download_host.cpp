/*
 * Generates the sample client with demo/make-client into a temp www folder that nginx serves. It
 * then reads back the manifest that make-client wrote, to list the published files and to compare
 * a local install with them byte for byte.
 */
#include "support/local_download_host.hpp"

#include "support/subprocess.hpp"

#include <fstream>
#include <stdexcept>

namespace launcher::testing {

namespace fs = std::filesystem;

namespace {

// nginx starts on an empty folder: the manifest's base URL needs its port.
fs::path made(const fs::path& dir) {
    // This runs inside the initializer list, so the folder exists before nginx_ is constructed on
    // it.
    fs::create_directories(dir);
    return dir;
}

}  // namespace

LocalDownloadHost::LocalDownloadHost(const std::string& limit_rate)
    : nginx_(made(dir_ / "www"), dir_ / "nginx", limit_rate) {
    // make-client is given the www folder and the files URL. A nonzero exit throws, carrying
    // make-client's output.
    const auto result =
        run({std::string(VELMORA_SOURCE_DIR) + "/demo/make-client", www().string(), nginx_.url("/client/files")});
    if (result.exit_code != 0)
        throw std::runtime_error("demo/make-client failed with " + std::to_string(result.exit_code) + ": " +
                                 result.output);
}

std::vector<LocalDownloadHost::PublishedFile> LocalDownloadHost::published_files() const {
    std::vector<PublishedFile> out;
    std::ifstream in(manifest_file());
    // The keys must match make-client's exact spacing. A line written any other way is skipped,
    // not reported.
    const std::string path_key = "{\"path\": \"";
    const std::string size_key = "\", \"size\": ";
    for (std::string line; std::getline(in, line);) {
        const auto path_at = line.find(path_key);
        const auto size_at = line.find(size_key);
        if (path_at == std::string::npos || size_at == std::string::npos) continue;
        const auto first = path_at + path_key.size();
        // For {"path": "a/b.dat", "size": 12, …} the path is the text between the keys, a/b.dat,
        // and stoull reads 12, stopping at the comma.
        out.push_back({line.substr(first, size_at - first), std::stoull(line.substr(size_at + size_key.size()))});
    }
    // Finding no entries at all throws, so a changed manifest format cannot pass as an empty
    // client.
    if (out.empty()) throw std::runtime_error("no entries read from " + manifest_file().string());
    return out;
}

std::vector<std::string> LocalDownloadHost::differences(const fs::path& root) const {
    std::vector<std::string> out;
    for (const auto& file : published_files()) {
        const fs::path local = root / fs::u8path(file.path);
        // A missing or non-regular local file counts as different without being read. Otherwise
        // both files are read whole and compared.
        if (!fs::is_regular_file(local) || read_file(local) != read_file(tree() / fs::u8path(file.path)))
            out.push_back(file.path);
    }
    return out;
}

}  // namespace launcher::testing
