// The millisecond clock on CLOCK_MONOTONIC, which never jumps with the wall clock, and a sleep on the
// same clock to an absolute deadline, so a signal that interrupts it does not stretch or cut it short.
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/clock.h"

namespace zorvane::platform {

std::uint32_t clockMs() {
    timespec now{};
    // clock_gettime fails (-1, EINVAL) only for a clock the system lacks; CLOCK_MONOTONIC is always there.
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms =
        static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
    return static_cast<std::uint32_t>(ms);  // wraps modulo 2^32 by design
}

std::uint64_t clockUs() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

void sleepMs(std::uint32_t ms) {
    if (ms == 0) return;
    timespec deadline{};
    (void)clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    // clock_nanosleep returns the error itself (not errno): EINTR when a signal handler ran.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace zorvane::platform
