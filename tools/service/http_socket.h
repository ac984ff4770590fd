// What the HTTP server needs of the system's sockets and descriptors, and nothing more: the listening
// socket on the configured address, a connection cut from another thread, and the process's descriptor
// budget. http_socket_posix.cpp implements it for Linux; a Windows build supplies its own with Winsock.
#pragma once

#include <microhttpd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvane::service {

// A socket listening on `host` (an IP literal) and `port` (0: a free one), with SO_REUSEADDR so a restart
// binds at once but never SO_REUSEPORT, so a second server on the port is refused; MHD_INVALID_SOCKET with
// the reason in `error`.
MHD_socket openListenSocket(const std::string& host, std::uint16_t port, std::string& error);
// The port a listening socket is bound to.
std::uint16_t boundPort(MHD_socket socket);
void closeSocket(MHD_socket socket);
// Ends both directions of a connection another thread serves: its next read sees the end and it closes.
void cutConnection(MHD_socket socket);

// How many descriptors the process may hold.
std::size_t descriptorLimit();
// Whose descriptors the last socket call found exhausted: "процесса" or "системы"; none when that was not
// why it failed.
const char* descriptorShortage();

}  // namespace zorvane::service
