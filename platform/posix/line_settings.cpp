// Line settings through termios. The kernel keeps its own input and output queues (4 KiB and more); a
// tty has no call to size them, so the 255-byte queues the link asks for are the driver's business.
#include "platform/posix/line_settings.h"

#include <sys/ioctl.h>

#include <cerrno>

namespace zorvane::platform::posix {
namespace {

// The kernel restarts none of these when a signal lands in the middle.
template <class Call>
int retryInterrupted(Call call) {
    int rc;
    do rc = call();
    while (rc == -1 && errno == EINTR);
    return rc;
}

bool speedTaken(const termios& t, speed_t code) {
    return cfgetospeed(&t) == code && cfgetispeed(&t) == code;
}

bool setAndVerify(int fd, const termios& wanted, speed_t code) {
    // tcsetattr fails (-1, errno) only when nothing could be applied; a partial success reads back wrong.
    if (retryInterrupted([&] { return tcsetattr(fd, TCSANOW, &wanted); }) != 0) return false;
    termios actual{};
    // tcgetattr fails with EIO once the device is gone.
    if (tcgetattr(fd, &actual) != 0) return false;
    const tcflag_t mustHave = CS8 | CLOCAL | CREAD;
    return speedTaken(actual, code) && (actual.c_cflag & mustHave) == mustHave &&
           (actual.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
           (actual.c_lflag & (ICANON | ECHO | ISIG)) == 0 && actual.c_cc[VMIN] == 0 &&
           actual.c_cc[VTIME] == 0;
}

}  // namespace

std::optional<speed_t> speedCode(std::uint32_t baud) {
    struct Rate {
        std::uint32_t baud;
        speed_t code;
    };
    static constexpr Rate rates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& r : rates)
        if (r.baud == baud) return r.code;
    return std::nullopt;
}

bool applyLineSettings(int fd, std::uint32_t baud) {
    const auto code = speedCode(baud);
    if (!code) return false;
    termios t{};
    // tcgetattr fails with ENOTTY when the path is not a terminal at all.
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);  // 8 data bits, no parity, no echo, no signals, no character translation
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;  // ignore carrier detect, enable the receiver
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;  // with VTIME 0: a read takes what is waiting and returns at once
    t.c_cc[VTIME] = 0;
    // cfset*speed fail (-1, EINVAL) only for a code they do not know; ours come from the table.
    if (cfsetispeed(&t, *code) != 0 || cfsetospeed(&t, *code) != 0) return false;
    return setAndVerify(fd, t, *code);
}

bool applySpeed(int fd, std::uint32_t baud) {
    const auto code = speedCode(baud);
    if (!code) return false;
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    if (cfsetispeed(&t, *code) != 0 || cfsetospeed(&t, *code) != 0) return false;
    // TCSANOW without a drain: the link changes speed only after the echo of everything it sent came
    // back, and an echo arrives only once its character has left the wire, so nothing is in flight. A
    // drain would add a wait with no bound on an adapter that stopped sending.
    return setAndVerify(fd, t, *code);
}

bool driveModemLines(int fd, int bits, bool set) {
    // TIOCMBIS/TIOCMBIC fail with ENOTTY or EINVAL on a pseudo-terminal, which has no modem lines, and
    // with EIO once the device is gone.
    return retryInterrupted([&] { return ioctl(fd, set ? TIOCMBIS : TIOCMBIC, &bits); }) == 0;
}

}  // namespace zorvane::platform::posix
