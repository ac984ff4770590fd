// The plain client: each call is the handful of termios calls, writes and reads a programmer would make,
// so what it takes is what the simulator and the pseudo-terminal cost, and the link's own share shows.
#include "bench/plain_client.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "common/onewire_protocol.h"
#include "common/uart_timing.h"

namespace zorvane::bench {
namespace {

// The reset's echo is one character at 9600 baud (1.04 ms): a client sleeps past it before it reads.
constexpr long kResetWaitNs = 2'000'000;
// A blocking read that has waited this long for its next byte gives up (VTIME counts tenths of a second),
// so a lost echo cannot hang the benchmark; it never comes into play while echoes flow.
constexpr cc_t kReadGiveUpDeciseconds = 10;
// The link's reset loop gives up after 32 ms without an echo.
constexpr long kResetGiveUpNs = 32'000'000;

long nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000L + t.tv_nsec;
}

speed_t speedOf(std::uint32_t baud) {
    return baud == kResetBaud ? B9600 : B115200;
}

}  // namespace

PlainClient::PlainClient(const std::string& path, ResetWait resetWait) : resetWait_(resetWait) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;  // with VTIME: block until a byte comes or the give-up time has passed
    t.c_cc[VTIME] = kReadGiveUpDeciseconds;
    cfsetspeed(&t, speedOf(kDataBaud));
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        ::close(fd);
        return;
    }
    tcflush(fd, TCIOFLUSH);
    fd_ = fd;
}

PlainClient::~PlainClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool PlainClient::setSpeed(std::uint32_t baud) {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    cfsetspeed(&t, speedOf(baud));
    return tcsetattr(fd_, TCSANOW, &t) == 0;
}

bool PlainClient::writeAll(const std::uint8_t* data, int count) {
    if (count <= 0) return count == 0;
    return ::write(fd_, data, static_cast<std::size_t>(count)) == count;
}

bool PlainClient::readAll(std::uint8_t* data, int count) {
    int got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd_, data + got, static_cast<std::size_t>(count - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<int>(n);
    }
    return true;
}

bool PlainClient::reset() {
    if (!setSpeed(kResetBaud)) return false;
    const std::uint8_t pulse = 0xF0;
    std::uint8_t echo = pulse;
    bool ok = writeAll(&pulse, 1);
    if (ok) {
        const timespec wait{0, kResetWaitNs};
        const long start = nowNs();
        int waiting = 0;
        do {
            nanosleep(&wait, nullptr);
        } while (resetWait_ == ResetWait::sleepEveryPass && ioctl(fd_, FIONREAD, &waiting) == 0 &&
                 waiting < 1 && nowNs() - start < kResetGiveUpNs);
        ok = readAll(&echo, 1);
    }
    return setSpeed(kDataBaud) && ok && echo != pulse;
}

bool PlainClient::exchange(const std::uint8_t* bytes, int count, std::uint8_t* echoes) {
    std::array<std::uint8_t, 8 * kScratchpadBytes> slots{};
    const int chars = 8 * count;
    if (count < 1 || chars > static_cast<int>(slots.size())) return false;
    for (int i = 0; i < chars; ++i) slots[i] = (bytes[i / 8] >> (i % 8)) & 1 ? 0xFF : 0x00;
    if (!writeAll(slots.data(), chars) || !readAll(slots.data(), chars)) return false;
    for (int i = 0; i < chars; ++i) {
        if (i % 8 == 0) echoes[i / 8] = 0;
        if (slots[i] == 0xFF) echoes[i / 8] |= static_cast<std::uint8_t>(1 << (i % 8));
    }
    return true;
}

bool PlainClient::cycle(std::uint8_t* scratchpad) {
    const std::uint8_t skip = kCmdSkipRom, read = kCmdReadScratchpad, convert = kCmdConvertT;
    std::uint8_t slots[kScratchpadBytes];
    std::uint8_t ignored = 0;
    for (auto& b : slots) b = 0xFF;
    return reset() && exchange(&skip, 1, &ignored) && exchange(&read, 1, &ignored) &&
           exchange(slots, kScratchpadBytes, scratchpad) && reset() && exchange(&skip, 1, &ignored) &&
           exchange(&convert, 1, &ignored);
}

}  // namespace zorvane::bench
