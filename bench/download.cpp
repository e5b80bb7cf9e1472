// The download phase on one stale 1 GiB file served by a local nginx: our
// pass (download, SHA-256 check, move into place) against `curl -o` to disk
// followed by `sha256sum` of the result, in the same run.
#include <signal.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <algorithm>

#include "bench_util.hpp"
#include "http.hpp"
#include "patch.hpp"
#include "sha256.hpp"

using namespace launcher;

namespace {

// nginx in the foreground with its own prefix, stopped when this goes.
class Nginx {
public:
    Nginx(const bench::fs::path& prefix, const bench::fs::path& www, int port) {
        bench::fs::create_directories(prefix / "logs");
        auto conf = prefix / "nginx.conf";
        bench::write_file(conf, fmt::format(R"(
user root;
worker_processes 1;
pid {0}/nginx.pid;
error_log {0}/logs/error.log warn;
events {{ worker_connections 64; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path {0}/body;
    proxy_temp_path {0}/proxy;
    fastcgi_temp_path {0}/fastcgi;
    uwsgi_temp_path {0}/uwsgi;
    scgi_temp_path {0}/scgi;
    types {{ application/json json; }}
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{1};
        root {2};
    }}
}}
)",
                                            prefix.string(), port, www.string()));
        pid_ = ::fork();
        if (pid_ < 0) bench::die("fork");
        if (pid_ == 0) {
            ::execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", conf.c_str(), "-g", "daemon off;",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait until it accepts connections (bounded).
        for (int i = 0; i < 500; ++i) {
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(s);
            if (up) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) bench::die("nginx did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        bench::die("nginx did not start listening");
    }
    ~Nginx() {
        ::kill(pid_, SIGQUIT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace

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

    const int port = bench::free_port();
    Nginx nginx(tmp.path() / "nginx", www, port);
    const auto base = fmt::format("http://127.0.0.1:{}/client", port);
    const auto target = root / "system/big.bin";

    auto ours = [&] {
        // Stale: a file of the wrong size, so the check does not read it.
        bench::write_file(target, "old");
        auto [tx, rx] = ProgressChannel::make();
        ProgressSender sender{std::move(tx), nullptr};
        WorkerJob job{base + "/manifest.json", root, new_cancel_flag()};
        // As the worker builds it: every read also looks at the job's flag.
        auto client = build_http_client({.cancel = job.cancel});
        if (!client) bench::die(client.error().long_form());
        double t = bench::seconds([&] {
            auto stats = run_patch(job, *client, sender);
            if (!stats) bench::die(stats.error().long_form());
            if (stats->downloaded != 1) bench::die("nothing was downloaded");
        });
        return t;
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
    return 0;
}
