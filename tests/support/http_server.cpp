#include "support/http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/http_server_tls.hpp"

namespace launcher::testing {

namespace {
// Each sink write carries at most this many bytes, so a paced route pauses between 64 KiB pieces.
constexpr std::size_t kPiece = 64 * 1024;
// No stall outlives this, so a test that forgets to release one still ends.
constexpr auto kStallLimit = std::chrono::seconds(20);

// "bytes=N-" → N; anything else (several ranges, suffix ranges) → nullopt,
// which the server answers with the whole body.
std::optional<std::size_t> range_start(const std::string& header) {
    std::string_view v(header);
    if (!v.starts_with("bytes=") || !v.ends_with("-")) return std::nullopt;
    v.remove_prefix(6);
    v.remove_suffix(1);
    std::size_t n = 0;
    // The whole remainder must parse as a number: "bytes=100-" gives 100, "bytes=-5" leaves an
    // empty string and fails, and "bytes=1-2,5-" stops at the first "-", so p falls short of the
    // end.
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
}
}  // namespace

struct HttpServer::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, Route> routes;
    std::vector<Request> log;
    // Counts every stall ever begun and is never decremented, so wait_for_stalls(n) waits for a
    // cumulative total.
    std::size_t stalls = 0;
    std::uint64_t releases = 0;  // a stall waits for the next release after it began
    bool stopping = false;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;  // the one clients use
    bool tls = false;
    std::shared_ptr<void> front;  // what else a TLS server needs while it runs

    // Waits until the stall is released, the server stops or the limit
    // passes, whichever comes first.
    void stall() {
        std::unique_lock lock(mutex);
        ++stalls;
        // Taking a snapshot means a release that came before this stall does not end it; only a
        // later increment does.
        const std::uint64_t before = releases;
        // Wakes tests in wait_for_stalls, which wait on the same condition variable.
        changed.notify_all();
        changed.wait_for(lock, kStallLimit, [&] { return releases != before || stopping; });
    }
    // Sleeps `d` unless the server stops first. True when stopping.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        // wait_for with a predicate returns the predicate's value, so a timeout gives false and
        // stopping gives true.
        return changed.wait_for(lock, d, [&] { return stopping; });
    }

    // The entry is logged before the route lookup, so requests for unknown paths that get a 404
    // still appear in requests().
    void handle(const httplib::Request& req, httplib::Response& res) {
        Request entry;
        entry.path = req.path;
        entry.client_port = req.remote_port;
        if (req.has_header("Range")) entry.range = req.get_header_value("Range");
        auto [ua_begin, ua_end] = req.headers.equal_range("User-Agent");
        for (auto it = ua_begin; it != ua_end; ++it) entry.user_agents.push_back(it->second);

        Route route;
        bool found = false;
        {
            std::lock_guard lock(mutex);
            log.push_back(entry);
            auto it = routes.find(req.path);
            if (it != routes.end()) {
                // The route is copied under the lock, so serve() or remove() during a response
                // leaves it unchanged. The shared body keeps its bytes alive inside the provider
                // lambdas.
                route = it->second;
                found = true;
            }
        }
        changed.notify_all();
        // httplib would apply the range on its own; every mode decides itself.
        const_cast<httplib::Request&>(req).ranges.clear();

        if (!found) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        // Nothing is set on the response yet, so the client receives no status or headers until
        // the stall ends.
        if (route.mode == Mode::StallBeforeHeaders) stall();

        auto body = route.body;
        // Non-200 routes skip range handling and modes entirely and send the whole body, with
        // Location if one is given.
        if (route.status != 200) {
            res.status = route.status;
            if (route.location) res.set_header("Location", *route.location);
            if (!body->empty()) res.set_content(*body, "application/octet-stream");
            return;
        }

        std::size_t start = 0;
        if (route.mode != Mode::IgnoreRange && entry.range) {
            if (auto n = range_start(*entry.range)) {
                if (*n >= body->size()) {
                    res.status = 416;
                    res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
                    return;
                }
                start = *n;
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                    std::to_string(body->size() - 1) + "/" +
                                                    std::to_string(body->size()));
            }
        }
        std::size_t length = body->size() - start;
        bool cuts = route.mode == Mode::ShortBody || route.mode == Mode::StallMidBody;
        // Only these modes truncate. With a length of 600 and a cut of 100, 100 bytes go out while
        // 600 are still declared.
        std::size_t send = cuts ? std::min(route.cut, length) : length;
        Mode mode = route.mode;
        auto pace = route.pace;

        // offset counts the bytes already sent from start. Returning false makes httplib abort the
        // connection, and a pause ended by stopping does the same.
        auto piece = [this, body, start, send, mode, pace](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= send) {
                if (mode == Mode::StallMidBody) stall();
                return false;  // closes the connection mid-body
            }
            if (pace.count() > 0 && pause(pace)) return false;
            std::size_t n = std::min(kPiece, send - offset);
            return sink.write(body->data() + start + offset, n);
        };

        // The body repeats forever. With a 10-byte body at offset 25, at is 5, so 5 bytes are
        // written. A zero pace only checks stopping without waiting.
        if (mode == Mode::Endless) {
            if (body->empty()) throw std::runtime_error("test HTTP server: an endless body needs content");
            res.set_chunked_content_provider("application/octet-stream",
                                             [this, body, pace](std::size_t offset, httplib::DataSink& sink) {
                                                 if (pause(pace)) return false;
                                                 const std::size_t at = offset % body->size();
                                                 return sink.write(body->data() + at, std::min(kPiece, body->size() - at));
                                             });
        } else if (mode == Mode::Chunked) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [piece, send](std::size_t offset, httplib::DataSink& sink) {
                                                 // Chunked mode ends the stream cleanly after send
                                                 // bytes. Because cuts is false here, send equals
                                                 // length.
                                                 if (offset >= send) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 return piece(offset, sink);
                                             });
        } else {
            // The full length is declared even when send is smaller, so a cut body arrives shorter
            // than its Content-Length.
            res.set_content_provider(length, "application/octet-stream",
                                     [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return piece(offset, sink);
                                     });
        }
    }

    void start(std::unique_ptr<httplib::Server> srv) {
        server = std::move(srv);
        if (!server->is_valid()) throw std::runtime_error("test HTTP server: invalid setup");
        // Idle keep-alive connections are held open for one second at most.
        server->set_keep_alive_timeout(1);
        // The catch-all pattern sends every GET path to handle, which decides on 404 itself.
        server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        // A free port is chosen, and the server is bound before listening so the port is known at
        // once.
        port = server->bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("test HTTP server: cannot bind to 127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
        // Connections are accepted by the kernel once bound; waiting for the
        // loop just avoids racing stop() against its start.
        for (int i = 0; i < 1000 && !server->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            // Setting stopping before server->stop lets handlers blocked in stall or pause return
            // so their threads can finish.
            stopping = true;
        }
        changed.notify_all();
        if (server) server->stop();
        if (thread.joinable()) thread.join();
        // The TLS front is released only after the listener's thread has joined.
        front.reset();
    }
};

HttpServer::HttpServer() : state_(std::make_shared<State>()) { state_->start(std::make_unique<httplib::Server>()); }

HttpServer::HttpServer(const Tls& tls) : state_(std::make_shared<State>()) {
    state_->tls = true;
    // The inner listener must be bound first, because tls_front is given its port. port() and
    // url() then report the front's port instead.
    state_->start(tls_listener(tls));
    auto front = tls_front(tls, state_->port);
    state_->port = front.port;
    state_->front = std::move(front.keep);
}

HttpServer::~HttpServer() { state_->stop(); }

void HttpServer::serve(const std::string& path, std::string body) {
    Route r;
    // The remaining fields keep Route's defaults.
    r.body = std::make_shared<const std::string>(std::move(body));
    serve(path, std::move(r));
}

void HttpServer::serve(const std::string& path, Route route) {
    std::lock_guard lock(state_->mutex);
    // Any earlier route for the path is replaced. Requests already being handled keep their copy.
    state_->routes[path] = std::move(route);
}

void HttpServer::serve_file(const std::string& path, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The file is read whole and in binary, when serve_file is called, not on each request.
    if (!in) throw std::runtime_error("test HTTP server: cannot read " + file.string());
    serve(path, std::string(std::istreambuf_iterator<char>(in), {}));
}

void HttpServer::remove(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    state_->routes.erase(path);
}

int HttpServer::port() const { return state_->port; }

std::string HttpServer::url(std::string_view path) const {
    return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port) +
           std::string(path);
}

std::vector<HttpServer::Request> HttpServer::requests() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so callers can read it while handlers keep appending.
    return state_->log;
}

std::vector<HttpServer::Request> HttpServer::requests(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    std::vector<Request> out;
    for (const auto& r : state_->log)
        if (r.path == path) out.push_back(r);
    return out;
}

void HttpServer::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

void HttpServer::release_stalls() {
    {
        std::lock_guard lock(state_->mutex);
        // One increment ends every stall begun before it. Stalls that start later wait for the
        // next call.
        ++state_->releases;
    }
    state_->changed.notify_all();
}

bool HttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // The count covers every request logged since the last clear_requests, including 404s. Returns
    // false when the limit passes first.
    return state_->changed.wait_for(lock, limit, [&] { return state_->log.size() >= n; });
}

bool HttpServer::wait_for_stalls(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->stalls >= n; });
}

// Leaves status, pace and location at Route's defaults. cut matters only to ShortBody and
// StallMidBody.
HttpServer::Route faulty_route(std::string body, HttpServer::Mode mode, std::size_t cut) {
    HttpServer::Route r;
    r.body = std::make_shared<const std::string>(std::move(body));
    r.mode = mode;
    r.cut = cut;
    return r;
}

}  // namespace launcher::testing
