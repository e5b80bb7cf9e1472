/*
 * Implements RawServer and RawConnection on Winsock, with the same flow as the POSIX version. A
 * thread polls the listener in 50 ms steps and serves one accepted connection at a time through
 * the test's function, then half-closes it. Reads and writes wait up to 10 seconds in 50 ms steps
 * and give up when stopping_ is set. Each RawServer starts Winsock in its constructor and pairs
 * that with WSACleanup, either in the destructor or on a failed construction.
 */
#include "support/raw_server.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>

namespace launcher::testing {

namespace {

// Ten seconds in all, spent in 50 ms polls.
constexpr int kPatienceMs = 10'000;

// Whether `events` came, or the connection broke, within our patience;
// `broke` says which. Gives up early when the server stops.
bool wait_for(SOCKET s, short events, const std::atomic<bool>& stopping, bool* broke = nullptr) {
    for (int waited = 0; waited < kPatienceMs && !stopping; waited += 50) {
        WSAPOLLFD p{s, events, 0};
        if (WSAPoll(&p, 1, 50) != 1) continue;
        // A hang-up or error also counts as ready, and `broke` tells the caller the connection
        // failed.
        if (broke != nullptr) *broke = (p.revents & (POLLHUP | POLLERR)) != 0;
        return true;
    }
    return false;
}

}  // namespace

bool RawConnection::read_request() {
    const auto s = static_cast<SOCKET>(socket_);
    std::string seen;
    char buf[4096];
    while (seen.find("\r\n\r\n") == std::string::npos) {
        // POLLRDNORM waits for ordinary data. Bytes after the blank line are dropped with `seen`.
        if (!wait_for(s, POLLRDNORM, stopping_)) return false;
        const int n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool RawConnection::send(std::string_view bytes) {
    const auto s = static_cast<SOCKET>(socket_);
    while (!bytes.empty()) {
        bool broke = false;
        if (!wait_for(s, POLLWRNORM, stopping_, &broke)) return false;
        // Winsock's send takes an int length, so each call is capped at 1 MiB (1 << 20 bytes). A 3
        // MiB answer therefore needs at least three calls, each removing only what was sent.
        // Windows has no SIGPIPE, so no flag is needed.
        const int n = broke ? -1 : ::send(s, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
        if (n <= 0) {
            gone_ = true;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

RawServer::RawServer(std::function<void(RawConnection&)> answer) : answer_(std::move(answer)) {
    WSADATA data{};
    // Winsock 2.2 must be started before any socket call, and every later failure path undoes it
    // with WSACleanup.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("raw server: no Winsock");
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        WSACleanup();
        throw std::runtime_error("raw server: no socket");
    }
    // SOCKET is kept as a pointer-sized integer so that the shared header names no Winsock type.
    listener_ = static_cast<std::intptr_t>(s);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    // Binding to port 0 lets the system pick the port, and getsockname reads it back.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::closesocket(s);
        WSACleanup();
        throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

void RawServer::serve() {
    const auto s = static_cast<SOCKET>(listener_);
    while (!stopping_) {
        WSAPOLLFD p{s, POLLRDNORM, 0};
        if (WSAPoll(&p, 1, 50) != 1) continue;
        const SOCKET conn = ::accept(s, nullptr, nullptr);
        if (conn == INVALID_SOCKET) continue;
        RawConnection c(static_cast<std::intptr_t>(conn), stopping_);
        // SD_SEND half-closes the connection so the client sees the end of the stream before the
        // socket is closed.
        answer_(c);
        ::shutdown(conn, SD_SEND);
        ::closesocket(conn);
    }
}

RawServer::~RawServer() {
    stopping_ = true;
    thread_.join();
    ::closesocket(static_cast<SOCKET>(listener_));
    // Balances the constructor's WSAStartup, after the listener is closed.
    WSACleanup();
}

std::string RawServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace launcher::testing
