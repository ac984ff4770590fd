#include "tools/service/http_socket_address.h"

#ifndef _WIN32
#include <netinet/in.h>
#endif

#include "common/translate.h"

namespace zorvane::service {

NumericSocketAddress::NumericSocketAddress(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found_) != 0) found_ = nullptr;
}

NumericSocketAddress::~NumericSocketAddress() {
    if (found_) ::freeaddrinfo(found_);
}

std::uint16_t portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

std::string listenRefusal(const std::string& host, std::uint16_t port, const std::string& why) {
    return fill(tr("не удаётся занять адрес {}:{}: {}"), {host, std::to_string(port), why});
}

}  // namespace zorvane::service
