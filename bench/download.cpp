// The download phase on one stale 1 GiB file served by a local nginx: our
// pass (download, SHA-256 check, move into place) against `curl -o` to disk
// followed by `sha256sum` of the result, in the same run.
#include <fmt/format.h>

#include <algorithm>

#include "bench_util.hpp"
#include "patch_run.hpp"
#include "sha256.hpp"
#include "support/nginx.hpp"

using namespace launcher;

int main() {
    constexpr std::uint64_t kSize = 1ull << 30;
    bench::ScratchDir tmp;
    const auto www = tmp.path() / "www";
    const auto root = tmp.path() / "client";
    const auto anchor = tmp.path() / "anchor";
    bench::fs::create_directories(root / "system");
    bench::fs::create_directories(anchor);

    std::string data(kSize, '\0');
    bench::fill(data, 42);
    Sha256 h;
    h.update(data);
    const auto digest = std::move(h).finalize();
    bench::write_file(www / "client/system/big.bin", data);
    bench::write_file(www / "client/manifest.json",
                      fmt::format(R"({{"files": [{{"path": "system/big.bin", "size": {}, "sha256": "{}"}}]}})",
                                  kSize, digest));
    data.clear();
    data.shrink_to_fit();

    testing::Nginx nginx(www, tmp.path() / "nginx");
    const auto base = nginx.url("/client");
    const auto target = root / "system/big.bin";

    auto ours = [&] {
        // Stale: a file of the wrong size, so the check does not read it.
        bench::write_file(target, "old");
        return bench::timed_patch(base + "/manifest.json", root, 1);
    };
    const auto out = anchor / "big.bin";
    const auto curl_cmd = fmt::format("curl -sS --fail -o '{}' '{}/system/big.bin' && sha256sum '{}' >/dev/null",
                                      out.string(), base, out.string());
    auto theirs = [&] {
        bench::fs::remove(out);
        return bench::seconds([&] { bench::shell(curl_cmd); });
    };

    // Warm nginx's side of the page cache once, then best of three, interleaved.
    (void)theirs();
    double best_ours = 1e9, best_theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        best_ours = std::min(best_ours, ours());
        best_theirs = std::min(best_theirs, theirs());
    }
    std::printf("ratio=%.3f\n", best_ours / best_theirs);
    std::printf("bytes=%llu ours=%.3fs curl+sha256sum=%.3fs (%.0f vs %.0f MB/s)\n",
                static_cast<unsigned long long>(kSize), best_ours, best_theirs, kSize / best_ours / 1e6,
                kSize / best_theirs / 1e6);

    // What bringing a verified part to the disk before its rename costs per
    // file: move_into_place against a bare rename of the same freshly
    // written parts.
    constexpr int kFiles = 300;
    constexpr std::size_t kFileSize = 256 * 1024;
    const auto parts = tmp.path() / "parts";
    const auto placed = tmp.path() / "placed";
    std::string part_data(kFileSize, '\0');
    auto write_parts = [&](std::uint64_t seed) {
        bench::fs::remove_all(parts);
        bench::fs::remove_all(placed);
        bench::fs::create_directories(placed);
        for (int i = 0; i < kFiles; ++i) {
            bench::fill(part_data, seed + static_cast<std::uint64_t>(i));
            bench::write_file(parts / fmt::format("{}.part", i), part_data);
        }
    };
    double best_moves = 1e9, best_renames = 1e9;
    for (int round = 0; round < 3; ++round) {
        write_parts(1000 + 2 * round);
        best_moves = std::min(best_moves, bench::seconds([&] {
            for (int i = 0; i < kFiles; ++i)
                if (auto st = move_into_place(parts / fmt::format("{}.part", i), placed / fmt::format("{}", i)); !st)
                    bench::die(st.error().long_form());
        }));
        write_parts(1001 + 2 * round);
        best_renames = std::min(best_renames, bench::seconds([&] {
            for (int i = 0; i < kFiles; ++i)
                bench::fs::rename(parts / fmt::format("{}.part", i), placed / fmt::format("{}", i));
        }));
    }
    std::printf("move_into_place of %d fresh %zu KiB parts: %.3fs, bare rename %.3fs: %.2f ms per file for the sync\n",
                kFiles, kFileSize / 1024, best_moves, best_renames, (best_moves - best_renames) / kFiles * 1e3);
    return 0;
}
