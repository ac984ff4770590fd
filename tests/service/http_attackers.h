// Hostile HTTP clients on loopback for the service's tests: connections from a chosen 127.0.0.x (so a
// test can be several client addresses), ones that send a request a byte at a time, that never end their
// headers, and a plain request that says what came back.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::testing {

// A connection to 127.0.0.1:`port` from `source` (any 127.x.y.z); -1 when it does not connect. A
// `nonblocking` one is returned while it connects still, as the server may leave it in its queue.
inline int connectFrom(const char* source, int port, bool nonblocking = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
         !(nonblocking && errno == EINPROGRESS))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The server has not closed `fd` (nothing to read yet, or bytes that are not its end).
inline bool stillOpen(int fd) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// Waits up to `limit` for the server to close `fd`; true when it did.
inline bool closedWithin(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && !stillOpen(fd)) return true;
        if (p.revents & POLLIN) {  // an answer (a 431, say) before the end: read past it
            char buffer[4096];
            if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0) return true;
        }
    }
    return false;
}

// `request` as it stands on a fresh connection from `source`; the answer's status line, "" when none came
// within the socket's 10 s.
inline std::string statusLineFrom(const char* source, int port, const std::string& request) {
    const int fd = connectFrom(source, port);
    if (fd < 0) return "";
    std::string answer;
    // The server may answer and close before the whole request went out (a refusal): read it all the same.
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[512];
    ssize_t n = 0;
    while (answer.find("\r\n") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

inline std::string getStatusLine(int port, const std::string& path) {
    return statusLineFrom("127.0.0.1", port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Connections from `sources` in turn, each opening a request and then sending one byte of a header that
// never ends every `interval`, from a thread of their own until stopped. A connection the server closes is
// opened again at once, so together they hold as many as the server lets them.
class SlowClients {
  public:
    SlowClients(int port, std::size_t count, std::vector<const char*> sources,
                std::chrono::milliseconds interval)
        : port_(port), sources_(std::move(sources)), interval_(interval), clients_(count) {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowClients() {
        stopping_ = true;
        thread_.join();
        for (const Client& c : clients_)
            if (c.fd >= 0) ::close(c.fd);
    }
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    // How many times the server closed one of them (or refused it).
    std::size_t reopened() const { return reopened_.load(); }
    // Every connection has been opened at least once.
    bool allOpened() const { return allOpened_.load(); }

  private:
    struct Client {
        int fd = -1;
        std::size_t sent = 0;  // of the request's start
    };
    void run() {
        const std::string start = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        while (!stopping_) {
            for (std::size_t i = 0; i < clients_.size() && !stopping_; ++i) {
                Client& c = clients_[i];
                if (c.fd >= 0 && !stillOpen(c.fd)) {
                    ::close(c.fd);
                    c.fd = -1;
                    ++reopened_;
                }
                if (c.fd < 0) {
                    c = {connectFrom(sources_[i % sources_.size()], port_, true), 0};
                    continue;
                }
                // A connection the server has not taken yet sends nothing: the send waits.
                const char* bytes = c.sent < start.size() ? start.data() + c.sent : "a";
                const std::size_t size = c.sent < start.size() ? start.size() - c.sent : 1;
                const ssize_t n = ::send(c.fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) c.sent += static_cast<std::size_t>(n);
            }
            allOpened_ = true;
            for (auto slept = std::chrono::milliseconds(0); slept < interval_ && !stopping_;
                 slept += std::chrono::milliseconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const int port_;
    const std::vector<const char*> sources_;
    const std::chrono::milliseconds interval_;
    std::vector<Client> clients_;
    std::atomic<bool> stopping_ = false, allOpened_ = false;
    std::atomic<std::size_t> reopened_ = 0;
    std::thread thread_;
};

// Sends header lines `line` on fresh connections until `lines` have gone out in all (each connection
// taking as many as the server reads before it refuses them); how many connections that took.
inline std::size_t headerBomb(int port, std::size_t lines, const std::string& line = "X-A: b\r\n") {
    std::string block;
    for (int i = 0; i < 4096; ++i) block += line;
    const std::size_t perBlock = 4096;
    std::size_t sent = 0, connections = 0;
    while (sent < lines) {
        const int fd = connectFrom("127.0.0.1", port);
        if (fd < 0) break;
        ++connections;
        const std::string start = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        while (sent<lines&& ::send(fd, block.data(), block.size(), MSG_NOSIGNAL)> 0) sent += perBlock;
        ::close(fd);
    }
    return connections;
}

// The process's soft limit on descriptors set to `soft` (never above the hard one); the old soft limit.
inline rlim_t setDescriptorLimit(rlim_t soft) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t old = limit.rlim_cur;
    limit.rlim_cur = std::min(soft, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return old;
}

}  // namespace zorvane::testing
