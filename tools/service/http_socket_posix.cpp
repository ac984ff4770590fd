#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/translate.h"
#include "tools/service/http_socket.h"
#include "tools/service/http_socket_address.h"

namespace zorvane::service {
namespace {

// Why the address cannot be taken, in the log's language: the causes a person can act on by name.
std::string bindErrorText(int code) {
    switch (code) {
        case EADDRINUSE:
            return tr("адрес уже занят другой программой (или другим zorvaned)");
        case EADDRNOTAVAIL:
            return tr("такого адреса нет у этой машины");
        case EACCES:
            return tr("нет прав на этот порт");
        default:
            return fill(tr("код ошибки {}"), {std::to_string(code)});
    }
}

// Room for the connections the kernel completes before the server takes them; the server's own limit
// decides how many it holds.
constexpr int kListenBacklog = 128;

}  // namespace

MHD_socket openListenSocket(const std::string& host, std::uint16_t port, std::string& error) {
    const auto fail = [&](int code) {
        error = listenRefusal(host, port, bindErrorText(code));
        return MHD_INVALID_SOCKET;
    };
    const NumericSocketAddress address(host, port);
    const addrinfo* found = address.get();
    // A host that is no IP literal is the only failure expected of the lookup.
    if (!found) return fail(EINVAL);
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(errno);
    const int yes = 1, no = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // "[::]" takes IPv4 too, as it always did.
    if (found->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, kListenBacklog) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    return fd;
}

std::uint16_t boundPort(MHD_socket socket) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    return ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0 ? portOf(address) : 0;
}

void closeSocket(MHD_socket socket) {
    ::close(socket);
}

void cutConnection(MHD_socket socket) {
    ::shutdown(socket, SHUT_RDWR);
}

std::size_t descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024 * 1024;
    return static_cast<std::size_t>(limit.rlim_cur);
}

const char* descriptorShortage() {
    if (errno == EMFILE) return tr("процесса");
    if (errno == ENFILE) return tr("системы");
    return nullptr;
}

}  // namespace zorvane::service
