// The client check when everything is up to date: about 2,000 files, 1 GiB,
// checked by `run_patch` against a manifest served on 127.0.0.1, compared with
// `sha256sum -c` over the same files in the same run. Both read from the page
// cache (the files were just written and read once before timing).
#include <fmt/format.h>

#include <algorithm>

#include "bench_util.hpp"
#include "http.hpp"
#include "patch.hpp"
#include "sha256.hpp"

using namespace launcher;

int main() {
    constexpr std::size_t kFiles = 2000;
    constexpr std::uint64_t kTotal = 1ull << 30;
    bench::ScratchDir tmp;
    const auto root = tmp.path() / "client";

    // Sizes spread from a few KiB to about 1 MiB, scaled to 1 GiB in all.
    std::vector<std::uint64_t> sizes(kFiles);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kFiles; ++i) {
        sizes[i] = 4096 + (i * 7919) % (1024 * 1024);
        sum += sizes[i];
    }
    for (auto& s : sizes) s = s * kTotal / sum;

    std::string manifest = "{\"version\": \"bench\", \"files\": [";
    std::string checklist;
    std::string buf;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < kFiles; ++i) {
        auto rel = fmt::format("data{}/file{:04}.bin", i % 20, i);
        buf.resize(sizes[i]);
        bench::fill(buf, i + 1);
        bench::write_file(root / rel, buf);
        Sha256 h;
        h.update(buf);
        auto d = std::move(h).finalize();
        manifest += fmt::format("{}{{\"path\": \"{}\", \"size\": {}, \"sha256\": \"{}\"}}", i ? ", " : "", rel,
                                sizes[i], d);
        checklist += d + "  " + rel + "\n";
        bytes += sizes[i];
    }
    manifest += "]}";
    bench::write_file(tmp.path() / "sums.txt", checklist);
    bench::OneBodyServer server(manifest);
    const auto url = fmt::format("http://127.0.0.1:{}/client/manifest.json", server.port());
    const auto sha_cmd = fmt::format("cd '{}' && sha256sum -c --quiet '{}'", root.string(),
                                     (tmp.path() / "sums.txt").string());

    auto ours = [&] {
        auto client = build_http_client();
        if (!client) bench::die(client.error().long_form());
        auto [tx, rx] = ProgressChannel::make();
        ProgressSender sender{std::move(tx), nullptr};
        WorkerJob job{url, root, new_cancel_flag()};
        auto stats = run_patch(job, *client, sender);
        if (!stats) bench::die(stats.error().long_form());
        if (stats->checked != kFiles || stats->downloaded != 0) bench::die("the client was not up to date");
    };

    // The hashing alone, to see what the pass adds around it.
    auto hash_only = [&] {
        for (std::size_t i = 0; i < kFiles; ++i)
            if (!sha256_file(root / fmt::format("data{}/file{:04}.bin", i % 20, i))) bench::die("hash");
    };

    // Warm the page cache, then take the best of three of each, interleaved.
    bench::shell(sha_cmd);
    double best_ours = 1e9, best_sha = 1e9, best_hash = 1e9;
    for (int round = 0; round < 3; ++round) {
        best_ours = std::min(best_ours, bench::seconds(ours));
        best_sha = std::min(best_sha, bench::seconds([&] { bench::shell(sha_cmd); }));
        best_hash = std::min(best_hash, bench::seconds(hash_only));
    }
    std::printf("ratio=%.3f\n", best_ours / best_sha);
    std::printf("files=%zu bytes=%llu run_patch=%.3fs sha256sum=%.3fs sha256_file-loop=%.3fs"
                " (%.0f vs %.0f vs %.0f MB/s)\n",
                kFiles, static_cast<unsigned long long>(bytes), best_ours, best_sha, best_hash,
                bytes / best_ours / 1e6, bytes / best_sha / 1e6, bytes / best_hash / 1e6);
    return 0;
}
