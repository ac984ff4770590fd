// The serial facility on a Linux tty: the port table, exclusive open, non-blocking I/O and the vanished
// device. Once a call sees the device gone (EIO, ENXIO, ENODEV, a hang-up) the port moves nothing, reports
// nothing waiting and takes every speed change as done from then on, without asking the kernel again, so
// no caller can spin on it.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>

#include "common/uart_timing.h"
#include "platform/clock.h"
#include "platform/port_table.h"
#include "platform/posix/device_name.h"
#include "platform/posix/line_settings.h"
#include "platform/posix/low_latency.h"
#include "platform/serial.h"

namespace zorvane::platform {
namespace {

using posix::applyLineSettings;
using posix::applySpeed;
using posix::devicePath;
using posix::driveModemLines;
using posix::LatencyRestore;

// A write waits for room in the output queue at most twice the burst's wire time (the queue may still hold
// a burst as long as this one) plus this margin: room for a USB adapter's 16 ms latency timer and many
// scheduler ticks, and still short enough that a stalled adapter is given up on at once to a user.
constexpr std::uint64_t kWriteMarginMs = 200;
// The lowest descriptor handed out: 0..2 are the standard streams, and 0 would read as "no handle".
constexpr int kLowestHandle = 3;

struct Port {
    int fd = -1;
    std::uint32_t baud = kDataBaud;
    bool vanished = false;
    LatencyRestore latency;
};

PortTable<Port>& table() {
    static PortTable<Port> t;
    return t;
}

// The errors by which the kernel says the device behind the descriptor is gone: a hung-up tty answers
// EIO, an unplugged USB adapter ENXIO or ENODEV on some paths.
bool meansVanished(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

void noteFailure(Port& port) {
    if (meansVanished(errno)) port.vanished = true;
}

// The port under `id` while its device is still there.
Port* livePort(PortId id) {
    Port* port = table().find(id);
    return port && !port->vanished ? port : nullptr;
}

// A hung-up tty reads as 0 bytes like an idle one does with VMIN 0; poll tells them apart.
bool hungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    // poll fails only for a bad descriptor or no memory; neither tells of a hang-up.
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void release(int fd, const LatencyRestore& latency = {}) {
    posix::restoreLatency(fd, latency);
    // TIOCEXCL outlives this descriptor while anyone else holds the tty open (the simulator holds its
    // own end), so it is cleared by hand; it fails with EIO on a vanished device, which matters no more.
    (void)ioctl(fd, TIOCNXCL);
    // close may report EIO for a device that is gone; the descriptor is released all the same.
    (void)::close(fd);
}

// Moves a descriptor out of 0..2. F_DUPFD_CLOEXEC fails (-1) only when descriptors run out.
int aboveStandardStreams(int fd) {
    if (fd >= kLowestHandle) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kLowestHandle);
    (void)::close(fd);
    return moved;
}

// Opens and configures the device; the descriptor, or -1 with nothing left open. `latency` says what
// to put back at close.
int openDevice(const std::string& path, LatencyRestore& latency) {
    // open fails (-1, errno) for a missing device (ENOENT), a busy exclusive tty (EBUSY) or no permission.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    fd = aboveStandardStreams(fd);
    if (fd < 0) return -1;
    // flock fails with EWOULDBLOCK when another descriptor holds the lock, even one in this process: the
    // exclusive-use guarantee that also holds against root, whom TIOCEXCL does not stop.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        (void)::close(fd);
        return -1;
    }
    // TIOCEXCL fails with ENOTTY when the file is not a terminal.
    if (ioctl(fd, TIOCEXCL) != 0) {
        (void)::close(fd);
        return -1;
    }
    if (!applyLineSettings(fd, kDataBaud)) {
        release(fd);
        return -1;
    }
    latency = posix::requestLowLatency(fd);
    // tcflush fails only with EIO on a vanished device; stale bytes then matter no more.
    (void)tcflush(fd, TCIOFLUSH);
    return fd;
}

// How long a write may wait for room in the output queue: the burst's wire time, twice, plus a margin.
int writeBudgetMs(std::uint32_t baud, std::int32_t count) {
    const std::uint64_t wireMs = wireNs(static_cast<std::uint64_t>(count), baud) / 1'000'000;
    return static_cast<int>(
        std::min<std::uint64_t>(2 * wireMs + kWriteMarginMs, std::numeric_limits<int>::max()));
}

// Waits for room in the output queue until `budgetMs` after `startMs`; false on a hang-up or timeout.
bool waitWritable(Port& port, std::uint32_t startMs, int budgetMs) {
    const auto elapsed = static_cast<std::int32_t>(clockMs() - startMs);
    if (elapsed >= budgetMs) return false;
    pollfd p{port.fd, POLLOUT, 0};
    // poll fails with EINTR when a signal lands; the caller's loop simply tries the write again.
    const int rc = ::poll(&p, 1, budgetMs - elapsed);
    if (rc == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        port.vanished = true;
        return false;
    }
    return rc > 0 || (rc < 0 && errno == EINTR);
}

bool setModemLine(PortId id, int bit, bool set) {
    Port* port = livePort(id);
    if (!port) return false;
    if (driveModemLines(port->fd, bit, set)) return true;
    noteFailure(*port);
    return false;
}

}  // namespace

OpenedPort serialOpen(const char* name, PortId requested) {
    const auto path = devicePath(name);
    if (!path) return {0, 0};
    if (requested != kFreshPort && (requested < 0 || requested >= kFirstFreshPort)) return {0, 0};
    LatencyRestore latency;
    const int fd = openDevice(*path, latency);
    if (fd < 0) return {0, 0};
    const auto id = table().add(requested, Port{fd, kDataBaud, false, latency});
    if (!id) {
        release(fd, latency);
        return {0, 0};
    }
    return {*id, fd};
}

bool serialIsOpen(PortId id) {
    return table().find(id) != nullptr;
}

void serialClose(PortId id) {
    if (auto port = table().remove(id)) release(port->fd, port->latency);
}

std::int32_t serialWrite(PortId id, const std::uint8_t* data, std::int32_t count) {
    Port* port = livePort(id);
    if (!port || !data || count <= 0) return 0;
    const std::uint32_t startMs = clockMs();
    const int budgetMs = writeBudgetMs(port->baud, count);
    std::int32_t written = 0;
    while (written < count && !port->vanished) {
        // write fails with EAGAIN when the output queue is full, EIO once the device is gone.
        const ssize_t n = ::write(port->fd, data + written, static_cast<std::size_t>(count - written));
        if (n > 0) {
            written += static_cast<std::int32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitWritable(*port, startMs, budgetMs)) break;
        } else {
            noteFailure(*port);
            break;
        }
    }
    return written;
}

std::int32_t serialRead(PortId id, std::uint8_t* data, std::int32_t count) {
    Port* port = livePort(id);
    if (!port || !data || count <= 0) return 0;
    std::int32_t got = 0;
    while (got < count) {
        // With VMIN 0 and VTIME 0 read returns what is waiting, 0 when nothing is; -1 with EIO once the
        // other end of a pty is gone.
        const ssize_t n = ::read(port->fd, data + got, static_cast<std::size_t>(count - got));
        if (n > 0) {
            got += static_cast<std::int32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0 && hungUp(port->fd)) port->vanished = true;
            if (n < 0) noteFailure(*port);
            break;
        }
    }
    return got;
}

std::int32_t serialWaiting(PortId id) {
    Port* port = livePort(id);
    if (!port) return 0;
    int waiting = 0;
    // FIONREAD fails with EIO on a hung-up tty (pty master closed, USB adapter unplugged).
    if (ioctl(port->fd, FIONREAD, &waiting) != 0) {
        noteFailure(*port);
        return 0;
    }
    return std::max(waiting, 0);
}

void serialAwaitInput(PortId id, std::int32_t want, std::int32_t timeoutMs) {
    Port* port = livePort(id);
    if (!port || timeoutMs <= 0) return;
    int waiting = 0;
    // FIONREAD fails on a device that has gone; the caller's next serialWaiting notes it.
    if (ioctl(port->fd, FIONREAD, &waiting) != 0 || waiting >= want) return;
    if (waiting > 0) {
        // Part of a burst is in and poll would report it at once: nap for one character's time, the
        // soonest the next echo can follow, and let the caller look again.
        const std::uint64_t napNs =
            std::min<std::uint64_t>(characterNs(port->baud), std::uint64_t{1'000'000} * timeoutMs);
        timespec nap{static_cast<time_t>(napNs / kNsPerSecond), static_cast<long>(napNs % kNsPerSecond)};
        // nanosleep returns early (EINTR) when a signal lands; the caller looks again either way.
        (void)nanosleep(&nap, nullptr);
        return;
    }
    pollfd p{port->fd, POLLIN, 0};
    // poll wakes at the first byte, a hang-up or the timeout; EINTR only ends the wait early.
    (void)::poll(&p, 1, timeoutMs);
}

bool serialSetDtr(PortId id, bool set) {
    return setModemLine(id, TIOCM_DTR, set);
}
bool serialSetRts(PortId id, bool set) {
    return setModemLine(id, TIOCM_RTS, set);
}

bool serialSetSpeed(PortId id, std::uint32_t baud, LineLevel lines) {
    Port* port = table().find(id);
    if (!port) return false;
    // A device that has gone has no line speed to set. Calling it done lets the transfer that follows
    // report the loss, as it does for every other call, instead of a refused speed.
    if (port->vanished) return true;
    if (!applySpeed(port->fd, baud)) {
        noteFailure(*port);
        return port->vanished;
    }
    port->baud = baud;
    // A speed change leaves the modem lines alone on Linux (only B0 drops them), so this only restores a
    // level someone else changed. A pty refuses modem lines at all; that does not undo the speed change.
    if (lines != LineLevel::keep)
        (void)driveModemLines(port->fd, TIOCM_DTR | TIOCM_RTS, lines == LineLevel::asserted);
    return true;
}

std::intptr_t serialOsHandle(PortId id) {
    Port* port = table().find(id);
    return port ? port->fd : 0;
}

}  // namespace zorvane::platform
