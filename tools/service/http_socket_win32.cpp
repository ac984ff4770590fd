// Winsock, started once for the process. The listening socket is bound without SO_REUSEADDR, which on
// Windows would let a second server take the port from the first: Windows refuses a second bind by itself
// and lets a restart bind while its old connections wait out TIME_WAIT. Handles are not inherited, so an
// alarm command never holds the port.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "common/translate.h"
#include "tools/service/http_socket.h"
#include "tools/service/http_socket_address.h"

namespace zorvane::service {
namespace {

std::string bindErrorText(int code) {
    switch (code) {
        case WSAEADDRINUSE:
        case WSAEACCES:  // a port another program holds exclusively
            return tr("адрес уже занят другой программой (или другим zorvaned)");
        case WSAEADDRNOTAVAIL:
            return tr("такого адреса нет у этой машины");
        default:
            return fill(tr("код ошибки {}"), {std::to_string(code)});
    }
}

constexpr int kListenBacklog = 128;

void startWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data{};
        // Fails only on a system without Winsock 2.2; the socket calls then fail and say so.
        (void)WSAStartup(MAKEWORD(2, 2), &data);
    });
}

}  // namespace

MHD_socket openListenSocket(const std::string& host, std::uint16_t port, std::string& error) {
    startWinsock();
    const auto fail = [&](int code) {
        error = listenRefusal(host, port, bindErrorText(code));
        return MHD_INVALID_SOCKET;
    };
    const NumericSocketAddress address(host, port);
    const addrinfo* found = address.get();
    if (!found) return fail(WSAEINVAL);
    const SOCKET s = WSASocketW(found->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return fail(WSAGetLastError());
    const DWORD no = 0;
    // "[::]" takes IPv4 too, as on Linux.
    if (found->ai_family == AF_INET6)
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&no), sizeof no);
    u_long nonBlocking = 1;
    if (::bind(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0 ||
        ::listen(s, kListenBacklog) != 0 || ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        const int code = WSAGetLastError();
        ::closesocket(s);
        return fail(code);
    }
    return s;
}

std::uint16_t boundPort(MHD_socket socket) {
    sockaddr_storage address{};
    int size = sizeof address;
    return ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0 ? portOf(address) : 0;
}

void closeSocket(MHD_socket socket) {
    ::closesocket(socket);
}

void cutConnection(MHD_socket socket) {
    ::shutdown(socket, SD_BOTH);
}

// Windows has no per-process limit of sockets to speak of: the server's own limit decides.
std::size_t descriptorLimit() {
    return 1 << 16;
}

const char* descriptorShortage() {
    const int error = WSAGetLastError();
    if (error == WSAEMFILE) return tr("процесса");
    if (error == WSAENOBUFS) return tr("системы");
    return nullptr;
}

}  // namespace zorvane::service
