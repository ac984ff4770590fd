// Low latency through TIOCGSERIAL/TIOCSSERIAL, which Linux serial drivers implement and others refuse.
#include "platform/posix/low_latency.h"

#include <sys/ioctl.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace zorvane::platform::posix {

#if defined(__linux__)

LatencyRestore requestLowLatency(int fd) {
    serial_struct settings{};
    // TIOCGSERIAL fails with ENOTTY or EINVAL on a device whose driver has no serial settings (a pty).
    if (ioctl(fd, TIOCGSERIAL, &settings) != 0) return {};
    if (settings.flags & ASYNC_LOW_LATENCY) return {};  // already on: not ours to turn off later
    settings.flags |= ASYNC_LOW_LATENCY;
    // TIOCSSERIAL fails with EPERM for settings only root may change, or with EINVAL; the port is
    // usable all the same.
    return {ioctl(fd, TIOCSSERIAL, &settings) == 0};
}

void restoreLatency(int fd, const LatencyRestore& restore) {
    if (!restore.turnedOn) return;
    serial_struct settings{};
    // Both fail with EIO once the device is gone; then there is nothing left to restore.
    if (ioctl(fd, TIOCGSERIAL, &settings) != 0) return;
    settings.flags &= ~ASYNC_LOW_LATENCY;
    (void)ioctl(fd, TIOCSSERIAL, &settings);
}

#else

LatencyRestore requestLowLatency(int) {
    return {};
}
void restoreLatency(int, const LatencyRestore&) {}

#endif

}  // namespace zorvane::platform::posix
