/*
 * Tests the launcher's HTTP GET client against servers run inside the test process. Each test
 * builds a client with build_http_client, giving a time-out, an optional cancel flag or test
 * roots, then calls http_get with a URL and a byte offset and reads the answer's body through read
 * or read_all. HttpServer serves routes whose modes imitate a server's faults and records each
 * request it gets; RawServer lets a test write the answer's bytes by hand. A cancel flag is shared
 * between the client and the thread that sets it, and one client used for several requests may
 * carry connections from one to the next.
 */
#include "http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.hpp"
#include "support/posix_only.hpp"
#include "support/raw_server.hpp"
#include "support/refusing_port.hpp"
#include "support/worker_probe.hpp"
#include "support/temp_dir.hpp"

namespace launcher {
namespace {

using testing::HttpServer;
using namespace std::chrono_literals;

// Each byte is a letter; the i / 251 term shifts the cycle of 26 every 251 bytes, so a piece that
// is lost, repeated or out of place changes the content. For example i = 0 gives 'a', i = 1 gives
// 'h', and i = 251 gives (1757 + 1) % 26 = 16, 'q', where without the shift it would be 'p'.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

using testing::read_all;

// The default of five seconds and no cancel flag suit most tests; the ones about stalls or
// cancelling pass their own.
HttpClient client(std::chrono::milliseconds timeout = 5s, CancelFlag cancel = nullptr) {
    return build_http_client({.cancel = std::move(cancel), .timeout = timeout}).value();
}

// A client that trusts the test's own certificate, for a local HTTPS server.
HttpClient trusting(const HttpServer::Tls& tls) {
    // Only the test's certificate stands in for the public roots; the test at the end of the TLS
    // tests shows that a different self-signed certificate is still refused.
    return build_http_client({.timeout = 5s, .test_roots = tls.cert}).value();
}

// One row per server mode: what is asked for (mode and offset) and what the answer must show.
struct ModeCase {
    const char* name;
    HttpServer::Mode mode;
    std::uint64_t offset;
    bool partial;                                   // expected flag
    std::optional<std::string> range;               // expected Range header
    std::size_t from;                               // expected body = content[from..]
    std::optional<std::uint64_t> length;            // expected content_length
};

// Three MiB and 17 bytes, so the body spans many reads and the last one is short. Offset 5 on a
// normal server gives 206, the body from byte 5 and a length of size - 5; a server that ignores
// Range answers 200 with the whole body, so partial is false and the caller must start from byte
// 0; a chunked answer has no length.
TEST(HttpGetTest, ServerModes) {
    const std::string content = pattern(3 * 1024 * 1024 + 17);
    const ModeCase cases[] = {
        {"whole body", HttpServer::Mode::Normal, 0, false, std::nullopt, 0, content.size()},
        {"range honoured", HttpServer::Mode::Normal, 5, true, "bytes=5-", 5, content.size() - 5},
        {"range ignored", HttpServer::Mode::IgnoreRange, 5, false, "bytes=5-", 0, content.size()},
        {"large offset", HttpServer::Mode::Normal, 2'000'000, true, "bytes=2000000-", 2'000'000,
         content.size() - 2'000'000},
        {"chunked", HttpServer::Mode::Chunked, 0, false, std::nullopt, 0, std::nullopt},
    };
    HttpServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is cleared so that the count of one request below is this case's alone.
        server.clear_requests();
        HttpServer::Route route;
        route.body = std::make_shared<const std::string>(content);
        route.mode = c.mode;
        server.serve("/f.bin", route);
        auto http = client();
        auto got = http_get(http, server.url("/f.bin"), c.offset);
        ASSERT_TRUE(got.has_value()) << got.error().long_form();
        EXPECT_EQ(got->partial, c.partial);
        // The status is 206 exactly when the answer is partial.
        EXPECT_EQ(got->body.status(), c.partial ? 206 : 200);
        EXPECT_EQ(got->body.content_length(), c.length);
        auto body = read_all(got->body);
        ASSERT_TRUE(body.has_value()) << body.error().long_form();
        // EXPECT_TRUE keeps a failure from printing megabytes of text; only the size is reported.
        EXPECT_TRUE(*body == content.substr(c.from)) << "body of " << body->size() << " bytes";
        auto reqs = server.requests("/f.bin");
        ASSERT_EQ(reqs.size(), 1u);
        // No Range header is sent for offset 0; any other offset sends "bytes=<offset>-".
        EXPECT_EQ(reqs[0].range, c.range);
    }
}

TEST(HttpGetTest, SmallReadsSeeEveryByteInOrder) {
    // Reads much smaller than curl's pieces: the rest of a piece must wait for the next read.
    const std::string content = pattern(1'500'000);
    HttpServer server;
    server.serve("/f", content);
    auto http = client();
    auto got = http_get(http, server.url("/f"), 0);
    ASSERT_TRUE(got.has_value()) << got.error().long_form();
    // Reads of 1,000 bytes, far below the pieces the transfer delivers.
    auto body = read_all(got->body, 1000);
    ASSERT_TRUE(body.has_value()) << body.error().long_form();
    EXPECT_TRUE(*body == content);
}

TEST(HttpGetTest, ExactlyOneUserAgent) {
    HttpServer server;
    server.serve("/ua", "x");
    auto http = client();
    auto got = http_get(http, server.url("/ua"), 0);
    ASSERT_TRUE(got.has_value());
    auto reqs = server.requests("/ua");
    ASSERT_EQ(reqs.size(), 1u);
    // Exactly one entry: the request carries a single User-Agent header, not a default one beside
    // the client's own.
    EXPECT_EQ(reqs[0].user_agents, std::vector<std::string>{"velmora-launcher/0.1.0"});
}

struct BrokenBodyCase {
    const char* name;
    HttpServer::Mode mode;
};

TEST(HttpGetTest, BodyThatStopsIsAReadErrorNotAnEnd) {
    const std::string content = pattern(2 * 1024 * 1024);
    // Both faults cut the body after 700,000 of its 2 MiB: one closes the connection, the other
    // stops sending, and the one-second time-out ends that wait.
    const BrokenBodyCase cases[] = {
        {"short body then close", HttpServer::Mode::ShortBody},
        {"stall mid-body", HttpServer::Mode::StallMidBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, since the stalled one holds its connection until
        // release_stalls.
        HttpServer server;
        server.serve("/f", testing::faulty_route(content, c.mode, 700'000));
        auto http = client(1s);
        auto got = http_get(http, server.url("/f"), 0);
        ASSERT_TRUE(got.has_value()) << got.error().long_form();
        // The length still reports the full 2 MiB, which is how a short body can be told from a
        // whole one.
        EXPECT_EQ(got->body.content_length(), content.size());
        std::string seen;
        std::vector<std::byte> buf(1 << 20);
        std::optional<Error> err;
        // Read until an error or a read of 0 bytes; a read of 0 would be a clean end, which the
        // assertion below rules out.
        for (;;) {
            auto n = got->body.read(buf);
            if (!n) {
                err = n.error();
                break;
            }
            if (*n == 0) break;
            seen.append(reinterpret_cast<const char*>(buf.data()), *n);
        }
        ASSERT_TRUE(err.has_value()) << "the body ended cleanly after " << seen.size() << " bytes";
        EXPECT_FALSE(err->long_form().empty());
        // Every byte that did arrive is handed over before the error.
        EXPECT_EQ(seen.size(), 700'000u);
        EXPECT_TRUE(seen == content.substr(0, seen.size()));
        // Lets the stalled handler finish so the server can shut down.
        server.release_stalls();
    }
}

// The one-second time-out ends the wait for headers: at least 900 ms and well under five seconds.
TEST(HttpGetTest, StallBeforeHeadersFailsTheRequest) {
    HttpServer server;
    HttpServer::Route route;
    route.body = std::make_shared<const std::string>("late");
    route.mode = HttpServer::Mode::StallBeforeHeaders;
    server.serve("/slow", route);
    auto http = client(1s);
    auto start = std::chrono::steady_clock::now();
    auto got = http_get(http, server.url("/slow"), 0);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().outermost(), "requesting " + server.url("/slow"));
    // Two links: the outer "requesting <url>" and the cause.
    EXPECT_EQ(got.error().chain().size(), 2u);
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
    server.release_stalls();
}

struct StatusCase {
    int status;
    bool ok;
    const char* cause;  // for failures
};

// A 4xx or 5xx fails as "bad status from <url>: <cause>", 599 with an unknown-status name; 304,
// 204 and a 302 without Location are passed on as answers with their status.
TEST(HttpGetTest, Statuses) {
    const StatusCase cases[] = {
        {404, false, "HTTP status client error (404 Not Found)"},
        {500, false, "HTTP status server error (500 Internal Server Error)"},
        {400, false, "HTTP status client error (400 Bad Request)"},
        {599, false, "HTTP status server error (599 <unknown status code>)"},
        {304, true, nullptr},
        {204, true, nullptr},
        {302, true, nullptr},
    };
    HttpServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        HttpServer::Route route;
        route.status = c.status;
        // A body, so a 3xx without Location ends only when it is taken as the answer.
        route.body = std::make_shared<const std::string>("status body");
        server.serve("/s", route);
        auto http = client();
        auto got = http_get(http, server.url("/s"), 0);
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << got.error().long_form();
            EXPECT_EQ(got->body.status(), c.status);
            EXPECT_FALSE(got->partial);
            // The body of an answer that passes is read to its end.
            auto body = read_all(got->body);
            ASSERT_TRUE(body.has_value()) << body.error().long_form();
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().long_form(), "bad status from " + server.url("/s") + ": " + c.cause);
        }
    }
}

TEST(HttpGetTest, ARedirectWithNowhereToGoIsTheAnswer) {
    // curl follows only a Location with something in it; any other 3xx is
    // the final answer, with its own body.
    const std::optional<std::string> locations[] = {std::nullopt, "", "   "};
    HttpServer server;
    for (const int status : {301, 302, 307, 308}) {
        for (const auto& location : locations) {
            SCOPED_TRACE(::testing::Message() << status << " Location " << location.value_or("(none)"));
            HttpServer::Route route;
            route.status = status;
            route.location = location;
            route.body = std::make_shared<const std::string>("no forwarding address");
            server.serve("/moved", route);
            // A client time-out of 20 seconds against a bound of 10 shows the answer came at once
            // rather than after a wait.
            auto http = client(20s);
            const auto start = std::chrono::steady_clock::now();
            auto got = http_get(http, server.url("/moved"), 0);
            ASSERT_TRUE(got.has_value()) << got.error().long_form();
            EXPECT_EQ(got->body.status(), status);
            EXPECT_EQ(read_all(got->body).value(), "no forwarding address");
            EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        }
    }
}

// An HTTPS server and a plain one; each route below answers 302 to the given Location.
TEST(HttpGetTest, ARedirectNeverLeavesHttpsForPlainHttp) {
    testing::TempDir dir;
    const HttpServer::Tls tls = testing::make_self_signed_cert(dir.path());
    HttpServer secure(tls);
    HttpServer plain;
    secure.serve("/data", "over tls");
    plain.serve("/data", "in the clear");
    auto redirect = [](HttpServer& from, const std::string& path, std::string to) {
        HttpServer::Route r;
        r.status = 302;
        r.location = std::move(to);
        from.serve(path, r);
    };
    redirect(secure, "/down", plain.url("/data"));
    // The scheme in capitals must be refused just the same.
    redirect(secure, "/DOWN", "HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/data");
    redirect(secure, "/stay", secure.url("/data"));
    redirect(secure, "/relative", "/data");
    redirect(plain, "/up", secure.url("/data"));
    // This starts on plain HTTP, goes up to HTTPS and is refused only when it would go down again.
    redirect(plain, "/hop", secure.url("/down"));  // http -> https -> http

    struct Case {
        std::string url;
        std::optional<std::string> body;  // nullopt: refused
        std::string refused_target;
    };
    const Case cases[] = {
        {secure.url("/down"), std::nullopt, plain.url("/data")},
        {secure.url("/DOWN"), std::nullopt, plain.url("/data")},
        {plain.url("/hop"), std::nullopt, plain.url("/data")},
        {secure.url("/stay"), "over tls", ""},
        {secure.url("/relative"), "over tls", ""},
        {plain.url("/up"), "over tls", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Cleared per case, so an empty record below shows that the refused request was never
        // sent.
        plain.clear_requests();
        auto http = trusting(tls);
        auto got = http_get(http, c.url, 0);
        if (c.body) {
            ASSERT_TRUE(got.has_value()) << got.error().long_form();
            EXPECT_EQ(read_all(got->body).value(), *c.body);
            continue;
        }
        ASSERT_FALSE(got.has_value());
        // The refused target is the plain URL the redirect pointed at.
        EXPECT_EQ(got.error().long_form(),
                  "requesting " + c.url + ": redirect from https to plain http refused: " + c.refused_target);
        EXPECT_TRUE(plain.requests("/data").empty());
    }
}

// A 302 from /old.dat to a path with an escaped blank; a 301 that points at itself.
TEST(HttpGetTest, RedirectsAreFollowedWithTheRangeKept) {
    HttpServer server;
    const std::string content = "0123456789";
    server.serve("/real/a b.dat", content);
    HttpServer::Route moved;
    moved.status = 302;
    moved.body = std::make_shared<const std::string>("see elsewhere");
    moved.location = server.url("/real/a%20b.dat");
    server.serve("/old.dat", moved);
    HttpServer::Route loop;
    loop.status = 301;
    loop.location = server.url("/loop");
    server.serve("/loop", loop);

    auto http = client();
    // Offset 4 survives the redirect: the second request carries "bytes=4-" and the body is
    // "456789".
    auto got = http_get(http, server.url("/old.dat"), 4);
    ASSERT_TRUE(got.has_value()) << got.error().long_form();
    EXPECT_EQ(got->body.status(), 206);
    EXPECT_TRUE(got->partial);
    EXPECT_EQ(read_all(got->body).value(), "456789");
    // The server records the path decoded, so "%20" is found under "a b".
    ASSERT_EQ(server.requests("/real/a b.dat").size(), 1u);
    EXPECT_EQ(server.requests("/real/a b.dat")[0].range, "bytes=4-");

    // A blank in a URL is sent escaped, as a URL parser would.
    auto blank = http_get(http, server.url("/real/a b.dat"), 0);
    ASSERT_TRUE(blank.has_value()) << blank.error().long_form();
    EXPECT_EQ(read_all(blank->body).value(), content);

    // The self-redirect never ends on its own; the client gives up and wraps that as a request
    // failure.
    auto endless = http_get(http, server.url("/loop"), 0);
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error().outermost(), "requesting " + server.url("/loop"));
}

TEST(HttpGetTest, SendFailuresAreRequesting) {
    const testing::RefusingPort refusing;
    const std::string closed = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x";
    // A port that refuses, a blank in the host, no scheme, an unsupported scheme and an empty URL;
    // each must fail as "requesting <url>" with one cause.
    const std::string urls[] = {closed, "http://exa mple/", "not a url", "ftp://127.0.0.1/x", ""};
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        auto http = client(2s);
        auto got = http_get(http, url, 0);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().outermost(), "requesting " + url);
        ASSERT_EQ(got.error().chain().size(), 2u);
        EXPECT_FALSE(got.error().root().empty());
    }
}

// A client without test roots uses the public roots, which do not include a self-signed
// certificate.
TEST(HttpGetTest, SelfSignedHttpsIsRefused) {
    testing::TempDir dir;
    HttpServer server(testing::make_self_signed_cert(dir.path()));
    server.serve("/m", "secret");
    auto http = client(5s);
    auto got = http_get(http, server.url("/m"), 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().outermost(), "requesting " + server.url("/m"));
    EXPECT_NE(got.error().root().find("certificate"), std::string::npos) << got.error().root();
}

TEST(HttpGetTest, TestRootsTrustTheirOwnServersOnly) {
    // A test's roots stand in for the public ones; they are no licence to
    // accept any certificate.
    testing::TempDir ours;
    testing::TempDir other;
    HttpServer server(testing::make_self_signed_cert(ours.path()));
    server.serve("/m", "over tls");
    const HttpServer::Tls stranger = testing::make_self_signed_cert(other.path());

    // Trusting some other self-signed certificate does not admit this server's.
    auto http = trusting(stranger);
    auto refused = http_get(http, server.url("/m"), 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().outermost(), "requesting " + server.url("/m"));
    EXPECT_NE(refused.error().root().find("certificate"), std::string::npos) << refused.error().root();

    // The Tls is rebuilt from the files the helper wrote in our folder, and that one is accepted.
    auto trusted = trusting({.cert = ours / "cert.pem", .key = ours / "key.pem"});
    auto got = http_get(trusted, server.url("/m"), 0);
    ASSERT_TRUE(got.has_value()) << got.error().long_form();
    EXPECT_EQ(read_all(got->body).value(), "over tls");
}

// ctest-label threaded: HttpCancelTest
TEST(HttpCancelTest, EndsEveryWaitOnTheNetwork) {
    const std::string content = pattern(2 * 1024 * 1024);
    // The thread copies the flag, so it shares the cancel state with the client, and sets it after
    // 100 ms.
    auto cancel_later = [](const CancelFlag& flag) {
        return std::thread([flag] {
            std::this_thread::sleep_for(100ms);
            cancel(flag);
        });
    };
    // The time-outs are long: only the cancel can end the waits in time.
    {
        SCOPED_TRACE("waiting for the answer");
        HttpServer server;
        server.serve("/f", testing::faulty_route(content, HttpServer::Mode::StallBeforeHeaders));
        const CancelFlag flag = new_cancel_flag();
        auto http = client(30s, flag);
        // The cancel waits until the server holds the request stalled, so it lands while http_get
        // waits for headers, not before the request goes out.
        std::thread canceller([&] {
            server.wait_for_stalls(1);
            cancel_later(flag).join();
        });
        const auto start = std::chrono::steady_clock::now();
        auto got = http_get(http, server.url("/f"), 0);
        const auto took = std::chrono::steady_clock::now() - start;
        canceller.join();
        server.release_stalls();
        ASSERT_FALSE(got.has_value());
        // A cancel during the request is wrapped as "requesting <url>: cancelled".
        EXPECT_EQ(got.error().long_form(), "requesting " + server.url("/f") + ": cancelled");
        EXPECT_LT(took, 10s);
    }
    {
        SCOPED_TRACE("waiting for the next piece of the body");
        HttpServer server;
        server.serve("/f", testing::faulty_route(content, HttpServer::Mode::StallMidBody, 700'000));
        const CancelFlag flag = new_cancel_flag();
        auto http = client(30s, flag);
        auto got = http_get(http, server.url("/f"), 0);
        ASSERT_TRUE(got.has_value()) << got.error().long_form();
        std::vector<std::byte> buf(1 << 20);
        std::size_t seen = 0;
        // All 700,000 bytes before the stall are read first; each read must bring at least one
        // byte.
        while (seen < 700'000) {
            auto n = got->body.read(buf);
            ASSERT_TRUE(n.has_value()) << n.error().long_form();
            ASSERT_GT(*n, 0u);
            seen += *n;
        }
        // Nothing more comes: this read waits until the cancel.
        std::thread canceller = cancel_later(flag);
        const auto start = std::chrono::steady_clock::now();
        auto n = got->body.read(buf);
        const auto took = std::chrono::steady_clock::now() - start;
        canceller.join();
        server.release_stalls();
        ASSERT_FALSE(n.has_value()) << *n << " bytes more";
        // A cancelled read is plain "cancelled", with no request wrapped around it.
        EXPECT_EQ(n.error().long_form(), "cancelled");
        EXPECT_LT(took, 10s);
    }
}

TEST(HttpCancelTest, IsSeenBeforeEveryRequestAndRead) {
    HttpServer server;
    // Eight MiB, so data is still on its way after the first read of 1,000 bytes.
    server.serve("/big", pattern(8 * 1024 * 1024));
    const CancelFlag flag = new_cancel_flag();
    auto http = client(5s, flag);
    auto got = http_get(http, server.url("/big"), 0);
    ASSERT_TRUE(got.has_value()) << got.error().long_form();
    std::vector<std::byte> buf(1000);
    ASSERT_TRUE(got->body.read(buf).has_value());
    // Bytes are waiting, in curl's piece and on the socket; none is handed over.
    cancel(flag);
    // The cancel is checked before any waiting byte is handed over.
    auto n = got->body.read(buf);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().long_form(), "cancelled");

    server.clear_requests();
    auto again = http_get(http, server.url("/big"), 0);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().long_form(), "requesting " + server.url("/big") + ": cancelled");
    // Once cancelled, the client refuses new requests before sending anything.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpGetTest, RequestsOneAfterAnotherShareAConnection) {
    // A patch of thousands of small files must not open a connection per
    // file. The server ends a connection after five requests, and each
    // request finds a fresh one then.
    if (testing::kOnWindows)
        GTEST_SKIP() << "the WinHTTP client opens a connection per request, so that nothing of an earlier answer "
                        "can reach a later one";
    HttpServer server;
    // Each body is read to its end, so its connection can be used again.
    const std::string body = pattern(100 * 1024);
    server.serve("/f", body);
    auto http = client();
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        auto got = http_get(http, server.url("/f"), 0);
        ASSERT_TRUE(got.has_value()) << got.error().long_form();
        EXPECT_TRUE(read_all(got->body) == body);
    }
    const auto reqs = server.requests("/f");
    ASSERT_EQ(reqs.size(), 7u);
    // The server ends a connection after five requests: requests 0 to 4 share a client port, 5
    // comes on a new one and 6 reuses that.
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(reqs[i].client_port, reqs[0].client_port) << i;
    EXPECT_NE(reqs[5].client_port, reqs[0].client_port);
    EXPECT_EQ(reqs[6].client_port, reqs[5].client_port);
}

TEST(HttpGetTest, ABodyLeftUnreadNeverReachesTheNextAnswer) {
    // A connection whose answer was not read to its end is not reused: the
    // rest of that body would be taken for the next answer.
    HttpServer server;
    const std::string big = pattern(4 * 1024 * 1024);
    const std::string small = "the small file";
    server.serve("/big", big);
    server.serve("/small", small);
    auto http = client();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        {
            // Only 4,096 bytes of 4 MiB are read before the body goes out of scope at the end of
            // this block.
            auto got = http_get(http, server.url("/big"), 0);
            ASSERT_TRUE(got.has_value());
            std::vector<std::byte> buf(4096);
            ASSERT_TRUE(got->body.read(buf).has_value());
        }
        auto got = http_get(http, server.url("/small"), 0);
        ASSERT_TRUE(got.has_value()) << got.error().long_form();
        // The small answer must be its own, with status 200 and its own bytes, in each of three
        // rounds.
        EXPECT_EQ(got->body.status(), 200);
        EXPECT_EQ(read_all(got->body), small);
    }
}

TEST(HttpGetTest, DroppingTheBodyEarlyEndsTheRequest) {
    HttpServer server;
    server.serve("/big", pattern(8 * 1024 * 1024));
    auto http = client();
    for (int i = 0; i < 3; ++i) {
        auto got = http_get(http, server.url("/big"), 0);
        ASSERT_TRUE(got.has_value());
        std::vector<std::byte> buf(4096);
        auto n = got->body.read(buf);
        ASSERT_TRUE(n.has_value());
        EXPECT_GT(*n, 0u);
    }
    // Each body dropped after one read still lets the next request reach the server: three
    // requests in all.
    EXPECT_EQ(server.requests("/big").size(), 3u);
}

TEST(HttpGetTest, ABodyEndsAtItsContentLength) {
    // A server that sends more than it announced: the body is the announced
    // bytes, and the rest is not passed on. A manifest cut short by its own
    // length must fail to parse on every system alike.
    struct Case {
        std::size_t announced;
        std::size_t sent;
        bool excess_later;  // the surplus in a packet of its own, after the body
    };
    // Surplus bytes of 5, 5 and 100; in the third case they come in a packet of their own after a
    // pause.
    const Case cases[] = {{95, 100, false}, {7'995, 8'000, false}, {7'995, 8'000, true}, {1'000'000, 1'000'100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sent << " bytes sent under a Content-Length of " << c.announced
                                          << (c.excess_later ? ", the surplus later" : ""));
        const std::string content = pattern(c.sent);
        // The answer closes the connection; with excess_later it sends exactly the announced
        // bytes, waits 200 ms, then the rest.
        testing::RawServer server([&](testing::RawConnection& conn) {
            if (!conn.read_request()) return;
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.announced) + "\r\nConnection: close\r\n\r\n";
            if (!c.excess_later) {
                (void)conn.send(head + content);
                return;
            }
            if (!conn.send(head + content.substr(0, c.announced))) return;
            std::this_thread::sleep_for(200ms);
            (void)conn.send(std::string_view(content).substr(c.announced));
        });
        // Large reads and reads of 64 bytes must both stop at the announced length.
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{64}}) {
            SCOPED_TRACE(::testing::Message() << "reads of " << piece);
            auto http = client(5s);
            auto got = http_get(http, server.url("/m.json"), 0);
            ASSERT_TRUE(got.has_value()) << got.error().long_form();
            EXPECT_EQ(got->body.content_length(), c.announced);
            auto body = read_all(got->body, piece);
            ASSERT_TRUE(body.has_value()) << body.error().long_form();
            EXPECT_EQ(body->size(), c.announced);
            EXPECT_TRUE(*body == content.substr(0, c.announced));
        }
    }
}

// A server that sends a status line, then header lines of 1,000 bytes for as
// long as anyone reads them, up to `limit` bytes or 30 seconds (the test's
// own bounds); `sent` counts what it got rid of.
std::unique_ptr<testing::RawServer> endless_headers(std::atomic<std::uint64_t>& sent, std::uint64_t limit) {
    // Each block is 64 lines of 1,012 bytes, 64,768 in all, and no blank line ever ends the
    // headers. The handler holds sent by reference, so the counter must outlive the server; the
    // callers declare it first, so the server goes first.
    return std::make_unique<testing::RawServer>([&sent, limit](testing::RawConnection& conn) {
        if (!conn.read_request()) return;
        if (!conn.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n")) return;
        const std::string line = "X-Filler: " + pattern(1000) + "\r\n";
        std::string block;
        for (int i = 0; i < 64; ++i) block += line;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (sent < limit && std::chrono::steady_clock::now() < until) {
            if (!conn.send(block)) return;
            sent += block.size();
        }
    });
}

TEST(HttpGetTest, HeaderLinesWithoutEndAreRefused) {
    // However long the headers run, they never make an answer.
    std::atomic<std::uint64_t> sent{0};
    // A limit of 64 MiB on the server's side; the client must refuse long before that.
    const auto server = endless_headers(sent, 64ull << 20);
    auto http = client(30s);
    auto got = http_get(http, server->url("/endless"), 0);
    // The status in the message is read only when the assertion fails, that is, when there is an
    // answer.
    ASSERT_FALSE(got.has_value()) << "an answer with status " << got->body.status() << " after "
                                  << sent.load() << " bytes of headers";
    EXPECT_EQ(got.error().outermost(), "requesting " + server->url("/endless"));
}

TEST(HttpGetTest, HeaderLinesWithoutEndStopBeingReadAtTheirLimit) {
    POSIX_ONLY("Wine's WinHTTP ignores its limit on response headers and reads them on the caller's thread "
               "until the server stops; Windows itself stops at the limit");
    // The refusal comes by the headers' size, long before the wait for the
    // answer runs out, and nothing more of them is taken in: the server's
    // count of what it got rid of stops.
    std::atomic<std::uint64_t> sent{0};
    // A higher limit of 256 MiB, so only the client's own limit can stop the reading.
    const auto server = endless_headers(sent, 256ull << 20);
    auto http = client(30s);
    const auto start = std::chrono::steady_clock::now();
    auto got = http_get(http, server->url("/endless"), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got.has_value()) << "an answer with status " << got->body.status();
    EXPECT_LT(took, 15s);
    // After 500 ms for bytes already in flight, the count must not grow for another 1.5 seconds.
    std::this_thread::sleep_for(500ms);
    const std::uint64_t taken = sent;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(sent.load(), taken) << "still reading headers after the refusal";
    // What the server got rid of stays under 32 MiB: the headers were refused near their limit,
    // not at the time-out.
    EXPECT_LT(taken, 32ull << 20);
}

}  // namespace
}  // namespace launcher
