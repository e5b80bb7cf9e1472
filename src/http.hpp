// HTTPS GET over libcurl with a pull-style body stream: the caller reads the
// body in pieces of the size it asks for, each read under its own time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace launcher {

inline constexpr std::chrono::milliseconds kHttpTimeout = std::chrono::seconds(30);

// The client's settings: the user agent and the wait limit. Each worker run
// builds its own; it is used by one thread only.
class HttpClient {
public:
    [[nodiscard]] std::chrono::milliseconds timeout() const { return timeout_; }
    [[nodiscard]] const std::string& user_agent() const { return user_agent_; }

private:
    friend Result<HttpClient> build_http_client(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout_{kHttpTimeout};
    std::string user_agent_;
};

// `timeout` limits the wait for the status line and headers, and each body read
// afresh; there is no overall limit. Tests pass a short one.
[[nodiscard]] Result<HttpClient> build_http_client(std::chrono::milliseconds timeout = kHttpTimeout);

// A response body being received. Dropping it ends the request.
class HttpBody {
public:
    HttpBody(HttpBody&&) noexcept;
    HttpBody& operator=(HttpBody&&) noexcept;
    ~HttpBody();

    // Blocks until at least one byte is there, the body ends (0) or the wait
    // limit runs out (an I/O error).
    [[nodiscard]] Result<std::size_t> read(std::span<std::byte> buffer);
    [[nodiscard]] long status() const;
    // The response's Content-Length; nullopt when the server sent none.
    [[nodiscard]] std::optional<std::uint64_t> content_length() const;

    struct Impl;
    explicit HttpBody(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

struct HttpGet {
    HttpBody body;
    bool partial = false;  // the server answered 206
};

// GET `url` as given; `offset` > 0 adds "Range: bytes={offset}-". Fails with
// "requesting {url}" before an answer, "bad status from {url}" on 400-599.
[[nodiscard]] Result<HttpGet> http_get(HttpClient& client, std::string_view url, std::uint64_t offset);

}  // namespace launcher
