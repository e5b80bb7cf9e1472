// Peak memory of the client check of a large client: 200,000 small files, all
// up to date, under a manifest of about 33 MiB served on 127.0.0.1.
//
// The pass runs in a child process (this program again, with --check), so
// that the peak resident set the system reports for it holds only the pass:
// the manifest fetch, its parse and the check of every file. Peak memory does
// not follow the machine's load, so the goal itself is the yardstick:
// line 1: ratio=<peak ÷ 80 MiB> (at most 1 meets it). For scale, the same
// child over an empty manifest is measured in the same run (the program's own
// footprint: libraries, HTTP client, logger) and printed after it.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "bench_util.hpp"
#include "http.hpp"
#include "patch.hpp"
#include "sha256.hpp"

using namespace launcher;

namespace {

constexpr std::size_t kFiles = 200'000;
constexpr double kGoalBytes = 80.0 * 1024 * 1024;

int check(const char* url, const char* root, std::uint64_t files) {
    auto client = build_http_client();
    if (!client) bench::die(client.error().long_form());
    auto [tx, rx] = ProgressChannel::make();
    ProgressSender sender{std::move(tx), nullptr};
    WorkerJob job{url, root, new_cancel_flag()};
    // The window takes every waiting message once a frame: so does this.
    std::atomic<bool> finished{false};
    std::thread window([&rx = rx, &finished] {
        while (!finished.load()) {
            while (rx.try_recv()) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    });
    auto stats = run_patch(job, *client, sender);
    finished = true;
    window.join();
    if (!stats) bench::die(stats.error().long_form());
    if (stats->checked != files || stats->downloaded != 0) bench::die("the client was not up to date");
    return 0;
}

// Runs this program with --check; the child's peak resident set in bytes.
double child_peak(const std::string& self, const std::string& url, const bench::fs::path& root, std::size_t files) {
    const pid_t pid = ::fork();
    if (pid < 0) bench::die("fork");
    if (pid == 0) {
        const std::string count = std::to_string(files);
        ::execl(self.c_str(), self.c_str(), "--check", url.c_str(), root.c_str(), count.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        bench::die("the check failed");
    return static_cast<double>(usage.ru_maxrss) * 1024.0;  // reported in KiB
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--check") == 0)
        return check(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));

    // In memory when there is a tmpfs, like the page cache a daily check reads.
    const bench::fs::path base = bench::fs::exists("/dev/shm") ? "/dev/shm" : bench::fs::temp_directory_path();
    bench::ScratchDir tmp(base);
    const auto root = tmp.path() / "client";
    const auto self = bench::fs::canonical("/proc/self/exe").string();

    std::string manifest;
    manifest.reserve(36u << 20);
    manifest += "{\"version\": \"bench\", \"files\": [\n";
    std::string buf;
    for (std::size_t i = 0; i < kFiles; ++i) {
        // Names as deep as a game client's: about 70 characters.
        auto rel = fmt::format("system/textures/group_{:03}/environment/texture_archive_{:06}_high.utx", i / 1000, i);
        buf.resize(1 + i % 200);
        bench::fill(buf, i + 1);
        bench::write_file(root / rel, buf);
        Sha256 h;
        h.update(buf);
        manifest += fmt::format("{}{{\"path\": \"{}\", \"size\": {}, \"sha256\": \"{}\"}}", i ? ",\n" : "", rel,
                                buf.size(), std::move(h).finalize());
    }
    manifest += "\n]}\n";
    const double manifest_bytes = static_cast<double>(manifest.size());

    double peak = 0;
    {
        bench::OneBodyServer server(std::move(manifest));
        peak = child_peak(self, fmt::format("http://127.0.0.1:{}/client/manifest.json", server.port()), root, kFiles);
    }
    double empty = 0;
    {
        bench::OneBodyServer server("{\"files\": []}");
        empty = child_peak(self, fmt::format("http://127.0.0.1:{}/client/manifest.json", server.port()), root, 0);
    }
    constexpr double MiB = 1024.0 * 1024.0;
    std::printf("ratio=%.3f\n", peak / kGoalBytes);
    std::printf("peak RSS %.1f MiB for %zu files under a %.1f MiB manifest; goal %.0f MiB\n", peak / MiB, kFiles,
                manifest_bytes / MiB, kGoalBytes / MiB);
    std::printf("anchor: the same pass over an empty manifest peaks at %.1f MiB; the large one adds %.1f MiB\n",
                empty / MiB, (peak - empty) / MiB);
    return 0;
}
