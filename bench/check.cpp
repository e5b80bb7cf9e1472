// The client check when everything is up to date, on a mixed client: 64 files
// of 12 MiB and 4,096 of 64 KiB (1 GiB in all), checked by `run_patch`
// against a manifest served on 127.0.0.1, compared in the same run with
// `sha256sum -c` and with `xargs -P<cores> sha256sum` over the same files.
//
// Line 1: ratio=<ours / sha256sum -c>, with the client in a folder in memory
// (tmpfs: the page cache itself, so every side reads cached bytes); then
// ratio_xargs=<ours / xargs -P<cores> sha256sum> there. Then the same three on
// a disk-backed folder (the temp folder), where the pass asks the disk whether
// seeking costs and, on a disk that says so or cannot tell, reads one file at
// a time: disk_ratio= and disk_ratio_xargs=. Every side is timed best of 3,
// interleaved, after one warming read of everything.
#include <fmt/format.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "bench_util.hpp"
#include "http.hpp"
#include "patch.hpp"
#include "sha256.hpp"

using namespace launcher;

namespace {

struct Shape {
    std::size_t count;
    std::uint64_t size;
    const char* folder;
};
constexpr Shape kShapes[] = {{64, 12ull << 20, "big"}, {4096, 64ull << 10, "small"}};

struct Figures {
    double ours = 0, sha = 0, xargs = 0;
    std::uint64_t bytes = 0;
    std::size_t files = 0;
};

Figures measure(const bench::fs::path& base) {
    bench::ScratchDir tmp(base);
    const auto root = tmp.path() / "client";

    std::string manifest = "{\"version\": \"bench\", \"files\": [";
    std::string checklist;
    std::string list0;  // NUL-separated names for xargs -0
    std::string buf;
    Figures f;
    std::size_t seed = 0;
    for (const Shape& shape : kShapes) {
        buf.resize(shape.size);
        for (std::size_t i = 0; i < shape.count; ++i) {
            auto rel = fmt::format("{}/{:03}/file{:05}.bin", shape.folder, i % 64, i);
            bench::fill(buf, ++seed);
            bench::write_file(root / rel, buf);
            Sha256 h;
            h.update(buf);
            auto d = std::move(h).finalize();
            manifest += fmt::format("{}{{\"path\": \"{}\", \"size\": {}, \"sha256\": \"{}\"}}", f.files ? ", " : "",
                                    rel, shape.size, d);
            checklist += d + "  " + rel + "\n";
            list0 += rel;
            list0 += '\0';
            f.bytes += shape.size;
            ++f.files;
        }
    }
    manifest += "]}";
    bench::write_file(tmp.path() / "sums.txt", checklist);
    bench::write_file(tmp.path() / "list0", list0);
    bench::OneBodyServer server(manifest);
    const auto url = fmt::format("http://127.0.0.1:{}/client/manifest.json", server.port());
    const auto sha_cmd = fmt::format("cd '{}' && sha256sum -c --quiet '{}'", root.string(),
                                     (tmp.path() / "sums.txt").string());
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Batches of 64 names: enough batches for every process to stay busy.
    const auto xargs_cmd = fmt::format("cd '{}' && xargs -0 -P{} -n64 sha256sum <'{}' >/dev/null", root.string(),
                                       cores, (tmp.path() / "list0").string());

    auto ours = [&] {
        auto client = build_http_client();
        if (!client) bench::die(client.error().long_form());
        auto [tx, rx] = ProgressChannel::make();
        ProgressSender sender{std::move(tx), nullptr};
        WorkerJob job{url, root, new_cancel_flag()};
        auto stats = run_patch(job, *client, sender);
        if (!stats) bench::die(stats.error().long_form());
        if (stats->checked != f.files || stats->downloaded != 0) bench::die("the client was not up to date");
    };

    bench::shell(sha_cmd);  // warms the page cache
    f.ours = f.sha = f.xargs = 1e9;
    for (int round = 0; round < 3; ++round) {
        f.ours = std::min(f.ours, bench::seconds(ours));
        f.sha = std::min(f.sha, bench::seconds([&] { bench::shell(sha_cmd); }));
        f.xargs = std::min(f.xargs, bench::seconds([&] { bench::shell(xargs_cmd); }));
    }
    return f;
}

bool is_tmpfs(const char* path) {
    struct statfs st {};
    return ::statfs(path, &st) == 0 && st.f_type == 0x01021994;  // TMPFS_MAGIC
}

}  // namespace

int main() {
    const bench::fs::path memory_base = is_tmpfs("/dev/shm") ? "/dev/shm" : bench::fs::temp_directory_path();
    const Figures mem = measure(memory_base);
    std::printf("ratio=%.3f\n", mem.ours / mem.sha);
    std::printf("ratio_xargs=%.3f\n", mem.ours / mem.xargs);
    const Figures disk = measure(bench::fs::temp_directory_path());
    std::printf("disk_ratio=%.3f\n", disk.ours / disk.sha);
    std::printf("disk_ratio_xargs=%.3f\n", disk.ours / disk.xargs);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (const auto& [name, where, f] : {std::tuple{"memory", memory_base, mem},
                                         std::tuple{"disk", bench::fs::temp_directory_path(), disk}}) {
        std::printf("%s (%s): files=%zu bytes=%llu run_patch=%.3fs sha256sum -c=%.3fs xargs -P%u sha256sum=%.3fs"
                    " (%.0f vs %.0f vs %.0f MB/s)\n",
                    name, where.c_str(), f.files, static_cast<unsigned long long>(f.bytes), f.ours, f.sha, cores,
                    f.xargs, f.bytes / f.ours / 1e6, f.bytes / f.sha / 1e6, f.bytes / f.xargs / 1e6);
    }
    return 0;
}
