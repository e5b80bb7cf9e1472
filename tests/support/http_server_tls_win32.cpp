// TLS for the test HTTP server under Wine. Debian has no OpenSSL for mingw,
// and Wine's Schannel makes no sound server, so the server's TLS runs on the
// Wine host: a native program (tests/native/tls_front.cpp) that Wine starts
// by its Z: path. It takes the TLS connections and passes their bytes to
// the plain cpp-httplib server of this process, whose fault modes therefore
// reach the client unchanged. Wine gives such a program no process handle
// and no pipes, so it is steered through files: it says its port in one and
// runs while another exists.
// httplib.h (through http_server_tls.hpp) brings Winsock, which must come
// before windows.h.
#include "support/http_server_tls.hpp"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace launcher::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the front may take to do what it was started for.
constexpr auto kStartLimit = 20s;

// The host's path of a Windows path, as the native program must be told it.
std::string unix_path(const fs::path& path) {
    using Convert = char*(CDECL*)(const wchar_t*);
    auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) throw std::runtime_error("test HTTPS server: needs Wine, to run its TLS front on the host");
    char* converted = convert(path.wstring().c_str());
    if (converted == nullptr) throw std::runtime_error("test HTTPS server: no host path for " + path.string());
    std::string out(converted);
    HeapFree(GetProcessHeap(), 0, converted);
    return out;
}

std::wstring quoted(const std::string& arg) {
    std::wstring out = L"\"";
    for (const char c : arg) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out + L"\"";
}

// Starts the front with `args`; it reports only through files.
void start_front(const std::vector<std::string>& args) {
    std::string program = VELMORA_TLS_FRONT;
    std::wstring application = L"Z:";
    for (const char c : program) application += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    std::wstring line = L"\"" + application + L"\"";
    for (const auto& a : args) line += L" " + quoted(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("test HTTPS server: cannot start " + program + " (error " +
                                 std::to_string(GetLastError()) + ")");
    if (pi.hProcess != nullptr) CloseHandle(pi.hProcess);
    if (pi.hThread != nullptr) CloseHandle(pi.hThread);
}

// Waits for the front to write `file`; its own error, when it wrote one
// to `error` instead, is the reason it did not.
void wait_for_file(const fs::path& file, const fs::path& error) {
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!fs::exists(file)) {
        std::string why;
        if (std::ifstream in(error); in) std::getline(in, why);
        if (!why.empty() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("test HTTPS server: the TLS front did not write " + file.string() + " " + why);
        std::this_thread::sleep_for(5ms);
    }
}

// A running front: removing its folder removes the lease, and it ends.
struct Front {
    TempDir dir;
};

}  // namespace

std::unique_ptr<httplib::Server> tls_listener(const HttpServer::Tls&) { return std::make_unique<httplib::Server>(); }

TlsFront tls_front(const HttpServer::Tls& tls, int listener_port) {
    auto front = std::make_shared<Front>();
    const fs::path port_file = front->dir / "port";
    const fs::path lease = front->dir / "lease";
    std::ofstream(lease).put('\n');
    const std::string host_dir = unix_path(front->dir.path());
    start_front({"serve", unix_path(tls.cert), unix_path(tls.key), std::to_string(listener_port), host_dir + "/port",
                 host_dir + "/lease"});
    wait_for_file(port_file, front->dir / "port.error");
    int port = 0;
    std::ifstream(port_file) >> port;
    if (port <= 0) throw std::runtime_error("test HTTPS server: the TLS front wrote no port");
    return {port, std::move(front)};
}

HttpServer::Tls make_self_signed_cert(const fs::path& dir) {
    start_front({"cert", unix_path(dir)});
    HttpServer::Tls out{dir / "cert.pem", dir / "key.pem"};
    wait_for_file(out.cert, dir / "tls_front.error");
    return out;
}

}  // namespace launcher::testing
