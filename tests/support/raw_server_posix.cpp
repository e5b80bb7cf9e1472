#include "support/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace launcher::testing {

namespace {

// Ten seconds in all, spent in 50 ms polls: at most 200 polls before giving up.
constexpr int kPatienceMs = 10'000;

// Whether `events` came, or the connection broke, within our patience;
// `broke` says which. Gives up early when the server stops.
bool wait_for(int fd, short events, const std::atomic<bool>& stopping, bool* broke = nullptr) {
    for (int waited = 0; waited < kPatienceMs && !stopping; waited += 50) {
        pollfd p{fd, events, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        // A hang-up or error also ends the wait, so the caller learns from `broke` that the socket
        // failed rather than became ready.
        if (broke != nullptr) *broke = (p.revents & (POLLHUP | POLLERR)) != 0;
        return true;
    }
    return false;
}

}  // namespace

bool RawConnection::read_request() {
    const int fd = static_cast<int>(socket_);
    std::string seen;
    char buf[4096];
    // Stops at the first blank line. Anything received after it, such as a request body, is
    // dropped with `seen`.
    while (seen.find("\r\n\r\n") == std::string::npos) {
        if (!wait_for(fd, POLLIN, stopping_)) return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool RawConnection::send(std::string_view bytes) {
    const int fd = static_cast<int>(socket_);
    while (!bytes.empty()) {
        bool broke = false;
        if (!wait_for(fd, POLLOUT, stopping_, &broke)) return false;
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, which would end the test process. A partial send removes only what went out and
        // loops.
        const ssize_t n = broke ? -1 : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            gone_ = true;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

RawServer::RawServer(std::function<void(RawConnection&)> answer) : answer_(std::move(answer)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("raw server: no socket");
    listener_ = fd;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed port lets the kernel choose one, and getsockname reads the chosen port back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    // The thread starts last, so serve only ever sees a listening socket.
    thread_ = std::thread([this] { serve(); });
}

void RawServer::serve() {
    const int fd = static_cast<int>(listener_);
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        const int conn = ::accept(fd, nullptr, nullptr);
        if (conn < 0) continue;
        RawConnection c(conn, stopping_);
        // When the answer returns, the write side is shut down so the client sees the end of the
        // stream, and then the socket is closed.
        answer_(c);
        ::shutdown(conn, SHUT_WR);
        ::close(conn);
    }
}

RawServer::~RawServer() {
    stopping_ = true;
    // stopping_ is set before the join so serve's loop and any wait_for inside the test's function
    // end within about 50 ms. The listener is closed only once no thread uses it.
    thread_.join();
    ::close(static_cast<int>(listener_));
}

std::string RawServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace launcher::testing
