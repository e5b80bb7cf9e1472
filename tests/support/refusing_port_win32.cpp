#include "support/refusing_port.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace launcher::testing {

RefusingPort::RefusingPort() {
    WSADATA data{};
    // Winsock 2.2 must be started before any socket call.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("refusing port: no Winsock");
    const SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) {
        WSACleanup();
        throw std::runtime_error("refusing port: no socket");
    }
    socket_ = static_cast<std::intptr_t>(sock);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    // Binding to port 0 lets the system pick the port, and getsockname reads it back.
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::closesocket(sock);
        WSACleanup();
        throw std::runtime_error("refusing port: cannot bind to 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
    ::closesocket(static_cast<SOCKET>(socket_));
    // Balances the constructor's WSAStartup, after the socket is closed.
    WSACleanup();
}

}  // namespace launcher::testing
