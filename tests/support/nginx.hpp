// nginx serving a folder over HTTP on 127.0.0.1, started through demo/serve
// (the script the demo runs, so tests, benchmarks and the demo share one
// configuration). It listens from construction on a port that was free, and
// stops in its destructor; it also stops when the thread that started it
// ends, so a crashed test leaves no server behind.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::testing {

class Subprocess;

class Nginx {
public:
    // Serves `root`; nginx keeps its configuration and logs in `state`.
    // `limit_rate` caps each response's speed (nginx's syntax, "256k"; empty:
    // as fast as it goes). Throws when nginx does not come up.
    Nginx(const std::filesystem::path& root, const std::filesystem::path& state, const std::string& limit_rate = "");
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:{port}{path}"; `path` starts with "/".
    [[nodiscard]] std::string url(std::string_view path) const;

    // One line per answered request, in order:
    //   "GET /client/client.zip HTTP/1.1" 200 4730845 "-"
    // (request line, status, body bytes sent, the Range header or "-").
    [[nodiscard]] std::vector<std::string> access_log() const;
    // The lines of requests whose target begins with `prefix` (as sent,
    // percent-escapes included).
    [[nodiscard]] std::vector<std::string> access_log(std::string_view prefix) const;

private:
    std::filesystem::path state_;
    int port_ = 0;
    std::unique_ptr<Subprocess> process_;
};

}  // namespace launcher::testing
