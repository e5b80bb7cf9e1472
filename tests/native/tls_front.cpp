// A TLS front for the Windows tests' HTTP server, built for and run on the
// Wine host itself: there is no OpenSSL for mingw to build the server's TLS
// with. Wine starts it by its Z: path, without a process handle or pipes, so
// everything it says goes through files; whatever descriptors Wine leaves
// it (a test runner's output pipe among them) it lets go at once, so that
// nothing waits for it to end.
//
//   tls_front cert DIR
//     writes a self-signed certificate for 127.0.0.1 as DIR/cert.pem and
//     DIR/key.pem; cert.pem appears last, whole.
//   tls_front serve CERT KEY BACKEND_PORT PORT_FILE LEASE_FILE
//     takes TLS connections on 127.0.0.1 and passes their bytes both ways
//     to 127.0.0.1:BACKEND_PORT, one connection to the backend for each;
//     writes its port into PORT_FILE (whole, once listening) and ends once
//     LEASE_FILE is gone, or after an hour whatever happens.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/http_server.hpp"

namespace {

namespace fs = std::filesystem;

// A test that crashed cannot remove its lease; no front outlives this.
constexpr auto kLifetime = std::chrono::minutes(10);

// Where a failure is written, for the test that waits in vain to show.
fs::path error_file;

[[noreturn]] void die(const std::string& what) {
    if (!error_file.empty()) std::ofstream(error_file) << "tls_front: " << what << "\n";
    std::_Exit(1);
}

void let_go_of_descriptors() {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
}

// Writes `text` to `path` so that a reader sees the whole of it or nothing.
void publish(const fs::path& path, const std::string& text) {
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << text;
        if (!out.flush()) die("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Passes bytes between the TLS client and the backend until either side
// closes; then both go, which the other side sees as the connection closing.
void relay(SSL_CTX* ctx, int client, int backend_port) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx), &SSL_free);
    const int backend = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(backend_port));
    // A client that refuses the certificate ends here, in the handshake.
    if (ssl && backend >= 0 && SSL_set_fd(ssl.get(), client) == 1 && SSL_accept(ssl.get()) == 1 &&
        ::connect(backend, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::array<char, 64 * 1024> buf{};
        for (;;) {
            if (SSL_pending(ssl.get()) == 0) {
                std::array<pollfd, 2> fds{{{client, POLLIN, 0}, {backend, POLLIN, 0}}};
                if (::poll(fds.data(), fds.size(), -1) < 0) break;
                if (fds[1].revents != 0) {
                    const ssize_t n = ::read(backend, buf.data(), buf.size());
                    if (n <= 0 || SSL_write(ssl.get(), buf.data(), static_cast<int>(n)) <= 0) break;
                }
                if (fds[0].revents == 0) continue;
            }
            const int n = SSL_read(ssl.get(), buf.data(), static_cast<int>(buf.size()));
            if (n <= 0 || !write_all(backend, buf.data(), static_cast<std::size_t>(n))) break;
        }
    }
    if (backend >= 0) ::close(backend);
    ::close(client);
}

// Whether the certificate's ECDSA signature has both its numbers at full
// length. Wine's crypt32 refuses a signature with a shorter one (about one
// in a hundred) as not valid, which would fail a test at random.
bool full_length_signature(const fs::path& cert_file) {
    std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(cert_file.c_str(), "rb"), &std::fclose);
    if (!f) die("cannot read " + cert_file.string());
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_X509(f.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!cert) die("cannot parse " + cert_file.string());
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert.get());
    const unsigned char* der = ASN1_STRING_get0_data(signature);
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature)), &ECDSA_SIG_free);
    if (!sig) die("not an ECDSA signature");
    return BN_num_bytes(ECDSA_SIG_get0_r(sig.get())) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(sig.get())) == 32;
}

int serve(const char* cert, const char* key, int backend_port, const fs::path& port_file, const fs::path& lease) {
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), cert) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), key, SSL_FILETYPE_PEM) != 1)
        die("cannot load the certificate and key");

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        die("cannot listen on 127.0.0.1");
    publish(port_file, std::to_string(ntohs(addr.sin_port)));

    const auto end = std::chrono::steady_clock::now() + kLifetime;
    while (fs::exists(lease) && std::chrono::steady_clock::now() < end) {
        pollfd pfd{listener, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        std::thread(relay, ctx.get(), client, backend_port).detach();
    }
    // Connections still open end with the process.
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    let_go_of_descriptors();
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "cert" && argc == 3) {
            const fs::path dir = argv[2];
            error_file = dir / "tls_front.error";
            const fs::path making = dir / ".making";
            fs::create_directories(making);
            auto made = launcher::testing::make_self_signed_cert(making);
            while (!full_length_signature(made.cert)) made = launcher::testing::make_self_signed_cert(making);
            fs::rename(made.key, dir / "key.pem");
            fs::rename(made.cert, dir / "cert.pem");
            fs::remove(making);
            return 0;
        }
        if (mode == "serve" && argc == 7) {
            error_file = std::string(argv[5]) + ".error";
            return serve(argv[2], argv[3], std::atoi(argv[4]), argv[5], argv[6]);
        }
    } catch (const std::exception& e) {
        die(e.what());
    }
    die("usage: tls_front cert DIR | tls_front serve CERT KEY BACKEND_PORT PORT_FILE LEASE_FILE");
}
