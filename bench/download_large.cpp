// The download phase on four stale 256 MiB files served by a local nginx,
// the client folder on tmpfs (/dev/shm) so that no disk sets the pace. Its
// limit is the slower of two things the pass cannot beat: the bare transfer
// (`curl -o` of the four files over one connection, into tmpfs) and hashing
// the same bytes from memory on one core. Best of three, interleaved.
// Line 1: ratio=<ours / limit>; then the ratio against `curl -o` alone and
// the figures (MB is 10^6 bytes).
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "patch_run.hpp"
#include "sha256.hpp"
#include "support/nginx.hpp"

using namespace launcher;

int main() {
    constexpr int kFiles = 4;
    constexpr std::uint64_t kSize = 256ull << 20;
    constexpr std::uint64_t kTotal = kFiles * kSize;
    bench::ScratchDir tmp;                 // nginx's folder: the page cache serves it
    bench::ScratchDir shm("/dev/shm");     // the client and curl's copy
    const auto www = tmp.path() / "www";
    const auto root = shm.path() / "client";
    const auto anchor = shm.path() / "anchor";
    bench::fs::create_directories(root / "system");
    bench::fs::create_directories(anchor);

    std::vector<std::string> data(kFiles);
    std::string files_json;
    for (int i = 0; i < kFiles; ++i) {
        data[i].resize(kSize);
        bench::fill(data[i], 7 + static_cast<std::uint64_t>(i));
        Sha256 h;
        h.update(data[i]);
        const auto digest = std::move(h).finalize();
        bench::write_file(www / fmt::format("client/system/big{}.bin", i), data[i]);
        files_json += fmt::format(R"({}{{"path": "system/big{}.bin", "size": {}, "sha256": "{}"}})",
                                  i == 0 ? "" : ", ", i, kSize, digest);
    }
    bench::write_file(www / "client/manifest.json", fmt::format(R"({{"files": [{}]}})", files_json));

    testing::Nginx nginx(www, tmp.path() / "nginx");
    const auto base = nginx.url("/client");

    auto ours = [&] {
        // Stale: files of the wrong size, so the check does not read them.
        for (int i = 0; i < kFiles; ++i) bench::write_file(root / fmt::format("system/big{}.bin", i), "old");
        return bench::timed_patch(base + "/manifest.json", root, kFiles);
    };

    std::string curl_cmd = "curl -sS --fail";
    for (int i = 0; i < kFiles; ++i)
        curl_cmd += fmt::format(" -o '{}' '{}/system/big{}.bin'", (anchor / fmt::format("big{}.bin", i)).string(),
                                base, i);
    auto transfer = [&] {
        for (int i = 0; i < kFiles; ++i) bench::fs::remove(anchor / fmt::format("big{}.bin", i));
        return bench::seconds([&] { bench::shell(curl_cmd); });
    };
    auto hashing = [&] {
        return bench::seconds([&] {
            for (const auto& d : data) {
                Sha256 h;
                h.update(d);
                if (std::move(h).finalize().empty()) bench::die("no digest");
            }
        });
    };

    (void)transfer();  // nginx's side of the page cache, warmed once
    double best_ours = 1e9, best_curl = 1e9, best_hash = 1e9;
    for (int round = 0; round < 3; ++round) {
        best_ours = std::min(best_ours, ours());
        best_curl = std::min(best_curl, transfer());
        best_hash = std::min(best_hash, hashing());
    }
    const double limit = std::max(best_curl, best_hash);
    std::printf("ratio=%.3f\n", best_ours / limit);
    std::printf("curl_ratio=%.3f\n", best_ours / best_curl);
    std::printf("bytes=%llu ours=%.3fs curl -o=%.3fs sha256 in memory=%.3fs (%.0f, %.0f, %.0f MB/s)\n",
                static_cast<unsigned long long>(kTotal), best_ours, best_curl, best_hash, kTotal / best_ours / 1e6,
                kTotal / best_curl / 1e6, kTotal / best_hash / 1e6);
    return 0;
}
