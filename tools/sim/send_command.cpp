// Connecting to the control channel as one more client: write the line, end the input, read the answer.
#include "tools/sim/send_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace zorvane::simtool {
namespace {

constexpr int kFailed = 1;
// The simulator answers within its serving loop, at once; this much leaves room for a loaded machine.
constexpr auto kAnswerWait = std::chrono::seconds(5);

int complain(const std::string& path, const std::string& what) {
    std::fprintf(stderr, "zorvane-sim: --send %s: %s\n", path.c_str(), what.c_str());
    return kFailed;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int sendToFifo(const SendRequest& request, const std::string& line) {
    // Without a reader the open fails with ENXIO instead of waiting for one.
    const int fd = ::open(request.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return complain(request.path, errno == ENXIO ? "nobody reads this FIFO" : std::strerror(errno));
    const bool sent = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return sent ? 0 : complain(request.path, "the command did not fit into the FIFO");
}

// The answer line, up to its newline or the end of the connection; empty when none came in time.
std::string readAnswer(int fd) {
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return answer;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return answer;
        answer.append(buf, static_cast<std::size_t>(n));
        if (const auto end = answer.find('\n'); end != std::string::npos) return answer.substr(0, end);
        if (answer.size() > 4096) return answer;  // no answer is this long: stop reading
    }
}

}  // namespace

int sendCommand(const SendRequest& request) {
    const std::string line = request.command + "\n";
    struct stat st {};
    if (stat(request.path.c_str(), &st) != 0) return complain(request.path, std::strerror(errno));
    if (S_ISFIFO(st.st_mode)) return sendToFifo(request, line);
    if (!S_ISSOCK(st.st_mode)) return complain(request.path, "neither a control socket nor a FIFO");

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (request.path.size() >= sizeof address.sun_path)
        return complain(request.path, "path too long for a socket");
    std::memcpy(address.sun_path, request.path.c_str(), request.path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return complain(request.path, std::strerror(errno));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        return complain(request.path,
                        error == ECONNREFUSED ? "no zorvane-sim answers on it" : std::strerror(error));
    }
    const bool sent = writeAll(fd, line);
    (void)shutdown(fd, SHUT_WR);  // the command is complete; shutdown fails only on a bad descriptor
    const std::string answer = sent ? readAnswer(fd) : std::string{};
    ::close(fd);
    if (answer.empty()) return complain(request.path, sent ? "no answer" : "the command could not be sent");
    std::printf("%s\n", answer.c_str());
    return answer == "ok" ? 0 : kFailed;
}

}  // namespace zorvane::simtool
