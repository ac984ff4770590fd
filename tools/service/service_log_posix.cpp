#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "tools/service/service_log.h"

namespace zorvane::service {

void logToStderr(const std::string& line) {
    static std::mutex mutex;
    const std::string text = "zorvaned: " + line + "\n";
    const std::lock_guard lock(mutex);
    // One write per line, so the journal sees it whole; a failed write of the log has nowhere to go.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void printToStdout(const std::string& text) {
    std::fputs(text.c_str(), stdout);
}

}  // namespace zorvane::service
