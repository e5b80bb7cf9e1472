/*
 * On POSIX the listener does TLS itself, using cpp-httplib's SSLServer with the PEM certificate
 * and key.
 */
#include "support/http_server_tls.hpp"

namespace launcher::testing {

std::unique_ptr<httplib::Server> tls_listener(const HttpServer::Tls& tls) {
    return std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str());
}

// There is no front, so clients connect straight to the listener's own port.
TlsFront tls_front(const HttpServer::Tls&, int listener_port) { return {listener_port, nullptr}; }

}  // namespace launcher::testing
