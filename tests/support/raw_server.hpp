// A server on 127.0.0.1 that answers with whatever bytes a test writes, for
// faults no HTTP library will make: a body longer than its Content-Length,
// header lines without end. One connection at a time, each handed to the
// test's function on the server's own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace launcher::testing {

class RawConnection {
public:
    // Reads the request up to its blank line; false when the client went,
    // sent nothing for 10 seconds or the server stops.
    bool read_request();
    // Sends all of `bytes`; false when the client went, took nothing for 10
    // seconds or the server stops.
    bool send(std::string_view bytes);
    // After a failed send: whether the client closed or dropped the
    // connection (rather than leaving it open without reading).
    [[nodiscard]] bool client_gone() const { return gone_; }

    // Whether the server is shutting down: an answer that would go on for
    // ever stops when this is true.
    [[nodiscard]] bool stopping() const { return stopping_; }

    RawConnection(std::intptr_t socket, const std::atomic<bool>& stopping) : socket_(socket), stopping_(stopping) {}

private:
    std::intptr_t socket_;
    const std::atomic<bool>& stopping_;
    bool gone_ = false;
};

class RawServer {
public:
    explicit RawServer(std::function<void(RawConnection&)> answer);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string url(std::string_view path) const;
private:
    void serve();

    std::function<void(RawConnection&)> answer_;
    std::intptr_t listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace launcher::testing
