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
    for (auto& r : refused_) ::close(r.fd);
    if (listener_ >= 0) {
        ::close(listener_);
        (void)unlink(socketPath_.c_str());
    }
}

namespace {

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// True when a program accepts connections on the socket at `path`; a socket left behind by one that
// ended refuses them.
bool socketAnswers(const sockaddr_un& address) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

// True when something holds the FIFO at `path` open for reading.
bool fifoHasReader(const std::string& path) {
    // Opening for writing without blocking fails with ENXIO exactly when there is no reader.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

std::string ControlChannel::openFifo() {
    // Read-only, so that the last writer closing ends the input and a line it left open is run.
    const int fd = ::open(fifoPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed(fifoPath_);
    readers_.push_back({fd, false, {}, false, 0});
    return {};
}

std::string ControlChannel::open(const std::string& path) {
    struct stat st {};
    const bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && S_ISFIFO(st.st_mode)) {
        if (fifoHasReader(path)) return "--control " + path + ": in use (another program reads this FIFO)";
        fifoPath_ = path;
        return openFifo();
    }
    if (exists && !S_ISSOCK(st.st_mode))
        return "--control " + path + ": exists and is neither a FIFO nor a socket";
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return "--control " + path + ": path too long for a socket";
    const sockaddr_un address = socketAddress(path);
    if (exists && socketAnswers(address))
        return "--control " + path + ": in use (a running program answers on it)";
    if (exists && unlink(path.c_str()) != 0) return failed(path);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return failed("socket");
    // Whoever may connect can steer the bus (hold it low, unplug sensors): the socket is the user's alone,
    // whatever the umask. bind creates it with the umask applied, so the umask is narrowed around it.
    const mode_t umaskBefore = umask(0177);
    const int bound = bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    umask(umaskBefore);
    if (bound != 0) {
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
    for (const auto& r : refused_) set.push_back({r.fd, POLLIN, 0});
}

void ControlChannel::refuse(int client, std::uint64_t nowNs) {
    reply(client, "error: too many control clients\n");
    // shutdown ends our side: the client reads the refusal and then the end, whenever it writes.
    if (refused_.size() >= kMaxClients || shutdown(client, SHUT_WR) != 0) {
        ::close(client);
        return;
    }
    refused_.push_back({client, nowNs});
}

void ControlChannel::service(const pollfd* ready, std::size_t count, std::uint64_t nowNs, const Runner& run) {
    std::size_t at = 0;
    bool acceptNow = false;
    if (listener_ >= 0 && at < count) acceptNow = (ready[at++].revents & POLLIN) != 0;
    std::vector<Reader> keep;
    std::vector<int> ended;
    for (std::size_t i = 0; i < readers_.size(); ++i) {
        Reader& reader = readers_[i];
        const short events = at + i < count ? ready[at + i].revents : 0;
        bool open = true;
        if (events != 0) {
            open = readFrom(reader, run);
            reader.lastActiveNs = nowNs;
        } else if (reader.replies && nowNs - reader.lastActiveNs >= kIdleDropNs) {
            reply(reader.fd, "error: idle for too long, disconnected\n");
            open = false;
        }
        if (open) {
            keep.push_back(std::move(reader));
        } else if (!reader.replies) {
            ended.push_back(reader.fd);
        } else {
            ::close(reader.fd);
        }
    }
    const std::size_t refusedAt = at + readers_.size();
    readers_ = std::move(keep);
    std::vector<Refused> lingering;
    for (std::size_t i = 0; i < refused_.size(); ++i) {
        const short events = refusedAt + i < count ? ready[refusedAt + i].revents : 0;
        bool open = nowNs - refused_[i].sinceNs < kRefusedLingerNs;
        if (open && events != 0) {
            char buf[512];
            // read gives 0 once the client hung up, -1 with EAGAIN when nothing more is there.
            const ssize_t n = ::read(refused_[i].fd, buf, sizeof buf);
            open = n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
        }
        if (open) {
            lingering.push_back(refused_[i]);
        } else {
            ::close(refused_[i].fd);
        }
    }
    refused_ = std::move(lingering);
    // Every writer of the FIFO has closed it: read it afresh for the next one, opened before the old
    // descriptor goes so that a writer never finds the FIFO without a reader.
    for (const int fd : ended) {
        if (auto error = openFifo(); !error.empty()) std::fprintf(stderr, "zorvane-sim: %s\n", error.c_str());
        ::close(fd);
    }
    if (!acceptNow) return;
    // accept fails with EAGAIN when the client gave up before we got to it.
    const int client = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;
    if (std::count_if(readers_.begin(), readers_.end(), [](const Reader& r) { return r.replies; }) >=
        static_cast<std::ptrdiff_t>(kMaxClients)) {
        refuse(client, nowNs);
        return;
    }
    readers_.push_back({client, true, {}, false, nowNs});
}

std::int64_t ControlChannel::nextIdleDropNs(std::uint64_t nowNs) const {
    std::int64_t next = -1;
    for (const auto& r : readers_) {
        if (!r.replies) continue;
        const std::uint64_t due = r.lastActiveNs + kIdleDropNs;
        const auto in = static_cast<std::int64_t>(due > nowNs ? due - nowNs : 0);
        next = next < 0 ? in : std::min(next, in);
    }
    for (const auto& r : refused_) {
        const std::uint64_t due = r.sinceNs + kRefusedLingerNs;
        const auto in = static_cast<std::int64_t>(due > nowNs ? due - nowNs : 0);
        next = next < 0 ? in : std::min(next, in);
    }
    return next;
}

bool ControlChannel::readFrom(Reader& reader, const Runner& run) {
    char buf[512];
    // read gives 0 when a socket client closed or shut down its side, or the FIFO's last writer closed
    // it; -1 with EAGAIN when nothing more is there.
    const ssize_t n = ::read(reader.fd, buf, sizeof buf);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) {
        // The input ended: a last line without its newline is still a command.
        if (!reader.line.empty() || reader.overlong) runLine(reader, run);
        return false;
    }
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
