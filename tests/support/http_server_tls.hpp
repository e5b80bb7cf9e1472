// How the test HTTP server speaks TLS, one way per OS: on Linux cpp-httplib
// does it with OpenSSL (http_server_tls_posix.cpp); on Windows, where there is no
// OpenSSL to build it with, a plain server sits behind a TLS front that runs
// natively on the Wine host (http_server_tls_win32.cpp).
#pragma once

#include <httplib.h>

#include <memory>

#include "support/http_server.hpp"

namespace launcher::testing {

// The server that takes the requests of a TLS server.
[[nodiscard]] std::unique_ptr<httplib::Server> tls_listener(const HttpServer::Tls& tls);

struct TlsFront {
    int port = 0;                // where clients connect over TLS
    std::shared_ptr<void> keep;  // keeps the front running; null when there is none
};
// What clients reach, given the port `tls_listener`'s server is bound to.
[[nodiscard]] TlsFront tls_front(const HttpServer::Tls& tls, int listener_port);

}  // namespace launcher::testing
