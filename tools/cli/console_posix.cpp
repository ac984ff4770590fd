// Standard output and error on POSIX: the bytes as they are, in as few writes as the pipe takes.
#include <unistd.h>

#include <cerrno>

#include "tools/cli/console.h"
#include "tools/cli/stop_request.h"

namespace zorvane::cli {

bool ConsoleSink::isTerminal() const {
    return ::isatty(stream_ == Stream::out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

bool ConsoleSink::write(const std::string& line) {
    const int fd = stream_ == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
    std::size_t done = 0;
    while (done < line.size()) {
        // write returns -1 with errno; EINTR (a signal of ours arriving) means try again, unless it asked
        // us to stop: a reader that stopped reading must not keep the program waiting.
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR && !stopRequested()) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace zorvane::cli
