#include "support/local_download_host.hpp"

#include "support/subprocess.hpp"

#include <stdexcept>

namespace launcher::testing {

namespace fs = std::filesystem;

namespace {

// nginx starts on an empty folder: the manifest's base URL needs its port.
fs::path made(const fs::path& dir) {
    fs::create_directories(dir);
    return dir;
}

}  // namespace

LocalDownloadHost::LocalDownloadHost(const std::string& limit_rate)
    : nginx_(made(dir_ / "www"), dir_ / "nginx", limit_rate) {
    const auto result =
        run({std::string(VELMORA_SOURCE_DIR) + "/demo/make-client", www().string(), nginx_.url("/client/files")});
    if (result.exit_code != 0)
        throw std::runtime_error("demo/make-client failed with " + std::to_string(result.exit_code) + ": " +
                                 result.output);
}

}  // namespace launcher::testing
