// The part of opening the listening socket both systems share: the configured address as the system's
// socket address, the port a bound socket took, and the words of a refusal. The socket calls themselves
// are in http_socket_posix.cpp and http_socket_win32.cpp.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <string>

namespace zorvane::service {

// `host` (an IP literal, never a name to look up) and `port` as one socket address, freed with it.
class NumericSocketAddress {
  public:
    NumericSocketAddress(const std::string& host, std::uint16_t port);
    ~NumericSocketAddress();
    NumericSocketAddress(const NumericSocketAddress&) = delete;
    NumericSocketAddress& operator=(const NumericSocketAddress&) = delete;

    // None when `host` is no IP literal.
    const addrinfo* get() const { return found_; }

  private:
    addrinfo* found_ = nullptr;
};

// The port of a bound socket's address, as getsockname gives it.
std::uint16_t portOf(const sockaddr_storage& address);

// "не удаётся занять адрес HOST:PORT: WHY", in the log's language.
std::string listenRefusal(const std::string& host, std::uint16_t port, const std::string& why);

}  // namespace zorvane::service
