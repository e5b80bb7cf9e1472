// A local HTTP(S) server on 127.0.0.1 for tests, with the ways a real download
// host misbehaves: ignoring Range, cutting a body short, stalling before the
// headers or in the middle of a body, odd statuses, no Content-Length. It
// listens on a free port from construction and stops in its destructor.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::testing {

class HttpServer {
public:
    enum class Mode {
        Normal,              // honours Range with 206 and Content-Range
        IgnoreRange,         // answers 200 with the whole body whatever Range says
        ShortBody,           // announces the full length, sends `cut` bytes, closes
        StallBeforeHeaders,  // accepts the request and answers nothing until released
        StallMidBody,        // sends `cut` bytes of the body, then nothing until released
        Chunked,             // no Content-Length: chunked transfer encoding
        Endless,             // no Content-Length, the body over and over until the client goes
    };

    struct Route {
        std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
        Mode mode = Mode::Normal;
        int status = 200;       // other than 200: sent with the body as it is, Range ignored
        std::size_t cut = 0;    // ShortBody / StallMidBody: bytes sent (after the range start)
        std::optional<std::string> location;  // with a 3xx status: the Location header, even an empty one
        // When set, each answer waits for this between pieces of 64 KiB, for
        // tests that must act while a download runs.
        std::chrono::milliseconds pace{0};
    };

    struct Request {
        std::string path;
        std::optional<std::string> range;     // the Range header, when sent
        std::vector<std::string> user_agents;  // every User-Agent header
        // The client's side of the connection: requests that came over one
        // connection share it (a TLS server sees its front's).
        int client_port = -1;
    };

    struct Tls {
        std::filesystem::path cert;  // PEM files
        std::filesystem::path key;
    };

    HttpServer();
    // HTTPS with the given certificate and key.
    explicit HttpServer(const Tls& tls);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Paths are absolute ("/client/manifest.json"); a later call replaces the route.
    void serve(const std::string& path, std::string body);
    void serve(const std::string& path, Route route);
    void serve_file(const std::string& path, const std::filesystem::path& file);
    void remove(const std::string& path);

    [[nodiscard]] int port() const;
    // "http://127.0.0.1:{port}{path}" (https for a TLS server).
    [[nodiscard]] std::string url(std::string_view path) const;

    [[nodiscard]] std::vector<Request> requests() const;
    // Requests for one path, in order.
    [[nodiscard]] std::vector<Request> requests(std::string_view path) const;
    void clear_requests();

    // Lets every answer stalled now carry on (StallBeforeHeaders answers,
    // StallMidBody closes); a later answer stalls again. Stalls also end by
    // themselves after 20 seconds, and when the server stops.
    void release_stalls();

    // Waits until at least `n` requests arrived (bounded), for tests that act
    // while an answer is stalled.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits until at least `n` answers have begun a stall (bounded): a
    // StallMidBody answer has then sent its `cut` bytes.
    bool wait_for_stalls(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// A route that serves `body` in `mode`, with `cut` for the modes that stop early.
[[nodiscard]] HttpServer::Route faulty_route(std::string body, HttpServer::Mode mode, std::size_t cut = 0);

// A self-signed certificate for 127.0.0.1, written as cert.pem and key.pem
// into `dir` with OpenSSL's own API.
[[nodiscard]] HttpServer::Tls make_self_signed_cert(const std::filesystem::path& dir);

}  // namespace launcher::testing
