#include "support/nginx.hpp"

#include "support/subprocess.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace launcher::testing {

namespace fs = std::filesystem;

namespace {

// A port that was free a moment ago; nginx may still lose it to someone else,
// which the start-up below notices and answers with another port.
int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(s);
    if (!ok) throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(a.sin_port);
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Nginx::Nginx(const fs::path& root, const fs::path& state, const std::string& limit_rate) : state_(state) {
    using clock = std::chrono::steady_clock;
    const std::string serve = std::string(VELMORA_SOURCE_DIR) + "/demo/serve";
    const fs::path pid_file = state / "nginx.pid";
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_port();
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--pdeathsig",  "TERM",
                                         serve,              root.string(), std::to_string(port_),
                                         state.string()};
        if (!limit_rate.empty()) argv.push_back(limit_rate);
        process_ = std::make_unique<Subprocess>(argv);
        // nginx writes its pid file only once it holds the port; a port taken
        // in the meantime makes it give up after a few tries of its own.
        const auto deadline = clock::now() + std::chrono::seconds(30);
        while (clock::now() < deadline) {
            if (!read_text(pid_file).empty()) return;
            if (process_->try_wait()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!process_->try_wait()) {
            process_->kill(SIGKILL);
            break;
        }
    }
    const std::string log = read_text(state / "error.log");
    process_.reset();
    throw std::runtime_error("nginx did not start; its error log:\n" + log);
}

Nginx::~Nginx() {
    // SIGTERM: a fast shutdown, which also removes the pid file.
    process_->kill(SIGTERM);
    (void)process_->wait();
}

std::string Nginx::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> Nginx::access_log() const {
    std::vector<std::string> out;
    std::ifstream in(state_ / "access.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> Nginx::access_log(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& line : access_log()) {
        // "METHOD TARGET HTTP/1.1" ...
        const auto start = line.find(' ');
        if (start != std::string::npos && std::string_view(line).substr(start + 1).starts_with(prefix))
            out.push_back(std::move(line));
    }
    return out;
}

}  // namespace launcher::testing
