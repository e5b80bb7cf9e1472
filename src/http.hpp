// HTTPS GET over libcurl with a pull-style body stream: the caller reads the
// body in pieces of the size it asks for, each read under its own time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cancel.hpp"
#include "error.hpp"

namespace launcher {

inline constexpr std::chrono::milliseconds kHttpTimeout = std::chrono::seconds(30);

// What a worker run builds its client with, besides the built-in user agent.
struct HttpClientOptions {
    // The job's flag. Every request and every body read checks it first, and
    // every wait on the network (for the answer, for the next piece of a
    // body) ends within a tenth of a second of it being set, with the error
    // "cancelled". Null: nothing cancels.
    CancelFlag cancel{};
    // Limits the wait for the status line and headers, and each body read
    // afresh; there is no overall limit. Tests pass a short one.
    std::chrono::milliseconds timeout = kHttpTimeout;
    // Tests only: PEM roots trusted in place of the public ones, so that a
    // test's own HTTPS server on 127.0.0.1 can be reached. Empty for the program.
    std::filesystem::path test_roots{};
};

// Each worker run builds its own client; it is used by one thread only.
class HttpClient {
public:
    [[nodiscard]] const HttpClientOptions& options() const { return options_; }
    [[nodiscard]] const std::string& user_agent() const { return user_agent_; }
    // What the requests of this client keep between them: the libcurl half
    // holds the connections it keeps alive here, so that a patch of thousands
    // of small files does not open one connection per file; WinHTTP pools
    // connections by itself and leaves it empty.
    [[nodiscard]] const std::shared_ptr<void>& connections() const { return connections_; }

private:
    friend Result<HttpClient> build_http_client(HttpClientOptions options);
    HttpClientOptions options_;
    std::string user_agent_;
    std::shared_ptr<void> connections_;
};

[[nodiscard]] Result<HttpClient> build_http_client(HttpClientOptions options = {});

// A response body being received. Dropping it ends the request.
class HttpBody {
public:
    HttpBody(HttpBody&&) noexcept;
    HttpBody& operator=(HttpBody&&) noexcept;
    ~HttpBody();

    // Blocks until at least one byte is there, the body ends (0), the wait
    // limit runs out (an I/O error) or the client's cancel flag is set
    // ("cancelled", also when bytes are waiting).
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
// Redirects are followed over http and https, never from https to http; a
// 3xx that is not followed is the answer.
[[nodiscard]] Result<HttpGet> http_get(HttpClient& client, std::string_view url, std::uint64_t offset);

}  // namespace launcher
