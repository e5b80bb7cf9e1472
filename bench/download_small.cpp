// The download phase on 3,000 missing files of 4 to 64 KiB served by a local
// nginx, written to the disk, against one `curl` fetching the same files to
// the disk over one kept-alive connection. Best of three, interleaved.
// Line 1: ratio=<ours / curl>; then the figures per file.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "patch_run.hpp"
#include "sha256.hpp"
#include "support/nginx.hpp"

using namespace launcher;

int main() {
    constexpr int kFiles = 3000;
    constexpr int kFolders = 30;
    bench::ScratchDir tmp;
    const auto www = tmp.path() / "www";
    const auto root = tmp.path() / "client";
    const auto anchor = tmp.path() / "anchor";

    std::string files_json;
    std::string curl_config;
    std::uint64_t total = 0;
    std::uint64_t x = 12345;
    std::string content;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const std::size_t size = 4096 + static_cast<std::size_t>((x >> 33) % (60 * 1024 + 1));
        content.assign(size, '\0');
        bench::fill(content, static_cast<std::uint64_t>(i) + 1);
        Sha256 h;
        h.update(content);
        const auto path = fmt::format("data/d{:02}/f{:04}.bin", i % kFolders, i);
        bench::write_file(www / "client" / path, content);
        files_json += fmt::format(R"({}{{"path": "{}", "size": {}, "sha256": "{}"}})", i == 0 ? "" : ", ", path,
                                  size, std::move(h).finalize());
        paths.push_back(path);
        total += size;
    }
    bench::write_file(www / "client/manifest.json", fmt::format(R"({{"files": [{}]}})", files_json));

    testing::Nginx nginx(www, tmp.path() / "nginx");
    const auto base = nginx.url("/client");
    for (const auto& path : paths)
        curl_config += fmt::format("url = \"{}/{}\"\noutput = \"{}\"\n", base, path, (anchor / path).string());
    const auto config = tmp.path() / "curl.config";
    bench::write_file(config, curl_config);

    auto ours = [&] {
        bench::fs::remove_all(root);
        bench::fs::create_directories(root / "system");
        return bench::timed_patch(base + "/manifest.json", root, kFiles);
    };
    // One process, one connection kept alive from file to file (nginx
    // closes it after its per-connection request limit, for us as for curl).
    const auto curl_cmd = fmt::format("curl -sS --fail --create-dirs -K '{}'", config.string());
    auto theirs = [&] {
        bench::fs::remove_all(anchor);
        return bench::seconds([&] { bench::shell(curl_cmd); });
    };

    (void)theirs();  // nginx's side of the page cache, warmed once
    double best_ours = 1e9, best_theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        best_ours = std::min(best_ours, ours());
        best_theirs = std::min(best_theirs, theirs());
    }
    std::printf("ratio=%.3f\n", best_ours / best_theirs);
    std::printf("files=%d bytes=%llu ours=%.3fs (%.3f ms a file) curl=%.3fs (%.3f ms a file)\n", kFiles,
                static_cast<unsigned long long>(total), best_ours, best_ours / kFiles * 1e3, best_theirs,
                best_theirs / kFiles * 1e3);
    return 0;
}
