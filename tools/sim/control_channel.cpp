// Reading control commands from a FIFO or from socket clients, line by line, with bounded buffers.
#include "tools/sim/control_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorvane::simtool {
namespace {

std::string failed(const std::string& what) {
    return "--control " + what + ": " + std::strerror(errno);
}

void reply(int fd, const std::string& text) {
    // send fails with EPIPE (no signal, MSG_NOSIGNAL) or EAGAIN for a client gone or not reading; the
    // answer is then lost, which only that client notices.
    (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

ControlChannel::~ControlChannel() {
    for (auto& r : readers_) ::close(r.fd);
    if (listener_ >= 0) {
        ::close(listener_);
        (void)unlink(socketPath_.c_str());
    }
}

std::string ControlChannel::open(const std::string& path) {
    struct stat st {};
    const bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && S_ISFIFO(st.st_mode)) {
        // Opened for writing too, so the FIFO never reads as ended when a writer closes it.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return failed(path);
        readers_.push_back({fd, false, {}, false});
        return {};
    }
    if (exists && !S_ISSOCK(st.st_mode))
        return "--control " + path + ": exists and is neither a FIFO nor a socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return "--control " + path + ": path too long for a socket";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (exists && unlink(path.c_str()) != 0) return failed(path);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return failed("socket");
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(listener_);
        listener_ = -1;
        return failed(path);
    }
    socketPath_ = path;
    if (listen(listener_, static_cast<int>(kMaxClients)) != 0) return failed("listen");
    return {};
}

void ControlChannel::addToPollSet(std::vector<pollfd>& set) const {
    if (listener_ >= 0) set.push_back({listener_, POLLIN, 0});
    for (const auto& r : readers_) set.push_back({r.fd, POLLIN, 0});
}

void ControlChannel::service(const pollfd* ready, std::size_t count, const Runner& run) {
    std::size_t at = 0;
    bool acceptNow = false;
    if (listener_ >= 0 && at < count) acceptNow = (ready[at++].revents & POLLIN) != 0;
    std::vector<Reader> keep;
    for (std::size_t i = 0; i < readers_.size(); ++i) {
        const short events = at + i < count ? ready[at + i].revents : 0;
        if (events == 0 || readFrom(readers_[i], run))
            keep.push_back(std::move(readers_[i]));
        else
            ::close(readers_[i].fd);
    }
    readers_ = std::move(keep);
    if (!acceptNow) return;
    // accept fails with EAGAIN when the client gave up before we got to it.
    const int client = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;
    if (readers_.size() >= kMaxClients) {
        reply(client, "error: too many control clients\n");
        ::close(client);
        return;
    }
    readers_.push_back({client, true, {}, false});
}

bool ControlChannel::readFrom(Reader& reader, const Runner& run) {
    char buf[512];
    // read gives 0 when a socket client closed, -1 with EAGAIN when nothing more is there.
    const ssize_t n = ::read(reader.fd, buf, sizeof buf);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        if (c == '\n') {
            runLine(reader, run);
        } else if (reader.line.size() < kMaxLine) {
            reader.line.push_back(c);
        } else {
            reader.overlong = true;
        }
    }
    return true;
}

void ControlChannel::runLine(Reader& reader, const Runner& run) {
    std::string line = std::move(reader.line);
    reader.line.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string error =
        reader.overlong ? "line longer than " + std::to_string(kMaxLine) + " bytes" : run(line);
    reader.overlong = false;
    if (!error.empty()) std::fprintf(stderr, "zorvane-sim: control: %s\n", error.c_str());
    if (reader.replies) reply(reader.fd, error.empty() ? "ok\n" : "error: " + error + "\n");
}

}  // namespace zorvane::simtool
