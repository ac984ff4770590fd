// The termios serial facility on real pseudo-terminals: names, exclusive open, line settings, speed
// changes, the waiting count, transfers both ways and a far end that hangs up.
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <numeric>
#include <optional>
#include <thread>

#include "platform/posix/device_name.h"
#include "platform/posix/low_latency.h"
#include "pty_fixture.h"

namespace {

using namespace zorvane::platform;
using Clock = std::chrono::steady_clock;

TEST(DeviceName, MapsComNumbersAndPathsAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"COM1", "/dev/ttyS0"},           {"COM4", "/dev/ttyS3"},
        {"COM10", "/dev/ttyS9"},          {"COM256", "/dev/ttyS255"},
        {"COM257", std::nullopt},         {"COM0", std::nullopt},
        {"COM01", std::nullopt},          {"COM", std::nullopt},
        {"COM1x", std::nullopt},          {"COM-1", std::nullopt},
        {"com1", std::nullopt},           {"ttyUSB0", std::nullopt},
        {"dev/ttyUSB0", std::nullopt},    {"", std::nullopt},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"COM99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(posix::devicePath(c.name), c.path) << c.name;
    EXPECT_EQ(posix::devicePath(nullptr), std::nullopt);
}

using PosixSerial = PtyFixture;

TEST_F(PosixSerial, OpensByPathWithRawLinkSettings) {
    const auto port = open();
    ASSERT_NE(port.osHandle, 0);
    EXPECT_GE(port.id, kFirstFreshPort);
    EXPECT_GT(port.osHandle, 2);
    EXPECT_TRUE(serialIsOpen(port.id));
    EXPECT_EQ(serialOsHandle(port.id), port.osHandle);

    const termios t = slaveSettings();
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(cfgetispeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// A pty has no serial settings: the request for low latency is refused, nothing is marked for restoring at
// close, and the port opens and carries bytes as before.
TEST_F(PosixSerial, APtyRefusesLowLatencyAndOpensAsBefore) {
    EXPECT_FALSE(posix::requestLowLatency(slave_).turnedOn);
    const auto port = open();
    ASSERT_NE(port.osHandle, 0);
    const std::uint8_t byte = 0x5A;
    EXPECT_EQ(serialWrite(port.id, &byte, 1), 1);
    serialClose(port.id);
    EXPECT_FALSE(serialIsOpen(port.id));
    EXPECT_NE(open().osHandle, 0) << "the close left the device free";
}

TEST_F(PosixSerial, NumberedPortKeepsItsNumberAndClosesCleanly) {
    const auto port = open(7);
    ASSERT_NE(port.osHandle, 0);
    EXPECT_EQ(port.id, 7);
    serialClose(7);
    EXPECT_FALSE(serialIsOpen(7));
    EXPECT_EQ(serialOsHandle(7), 0);
    EXPECT_EQ(serialWaiting(7), 0);
}

TEST_F(PosixSerial, RefusesWhatIsNoTerminalAndBadNumbers) {
    EXPECT_EQ(serialOpen("/dev/null", kFreshPort).osHandle, 0);
    EXPECT_EQ(serialOpen("/nonexistent/tty", kFreshPort).osHandle, 0);
    EXPECT_EQ(serialOpen("ttyUSB0", kFreshPort).osHandle, 0);
    EXPECT_EQ(serialOpen(nullptr, kFreshPort).osHandle, 0);
    for (PortId bad : {-2, -10, 1000, 5000}) EXPECT_EQ(serialOpen(path_.c_str(), bad).osHandle, 0) << bad;
    // A refused open leaves the port free for the next one.
    EXPECT_NE(open().osHandle, 0);
}

TEST_F(PosixSerial, SecondOpenOfTheSamePortIsRefusedUntilTheFirstCloses) {
    const auto first = open(3);
    ASSERT_NE(first.osHandle, 0);
    int exclusive = 0;
    ASSERT_EQ(ioctl(slave_, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    EXPECT_EQ(open().osHandle, 0);
    EXPECT_EQ(open(4).osHandle, 0);
    // A number already in use is refused without touching the port open under it.
    EXPECT_EQ(open(3).osHandle, 0);
    EXPECT_TRUE(serialIsOpen(3));

    serialClose(3);
    // The exclusive flag would otherwise outlive the close, since this test still holds the slave open.
    ASSERT_EQ(ioctl(slave_, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_NE(open(3).osHandle, 0);
}

TEST_F(PosixSerial, NeverHandsOutAStandardStreamDescriptor) {
    const int savedStdin = dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(::close(STDIN_FILENO), 0);  // the next open would get descriptor 0
    const auto port = open();
    ASSERT_EQ(dup2(savedStdin, STDIN_FILENO), STDIN_FILENO);
    ::close(savedStdin);
    ASSERT_NE(port.osHandle, 0);
    EXPECT_GE(port.osHandle, 3);
    EXPECT_EQ(serialWrite(port.id, reinterpret_cast<const std::uint8_t*>("x"), 1), 1);
    EXPECT_EQ(readMaster(1), std::vector<std::uint8_t>{'x'});
}

TEST_F(PosixSerial, SpeedChangesToResetSpeedAndBackAndRefusesUnknownRates) {
    const auto port = open();
    ASSERT_NE(port.osHandle, 0);
    struct Case {
        std::uint32_t baud;
        LineLevel lines;
        speed_t code;
    };
    const Case cases[] = {
        {9600, LineLevel::asserted, B9600},
        {115200, LineLevel::asserted, B115200},
        {9600, LineLevel::keep, B9600},
        {115200, LineLevel::cleared, B115200},
    };
    for (const auto& c : cases) {
        // A pty has no modem lines; the speed change must succeed regardless.
        EXPECT_TRUE(serialSetSpeed(port.id, c.baud, c.lines)) << c.baud;
        const termios t = slaveSettings();
        EXPECT_EQ(cfgetospeed(&t), c.code) << c.baud;
        EXPECT_EQ(cfgetispeed(&t), c.code) << c.baud;
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_lflag & ICANON, 0u);
    }
    for (std::uint32_t bad : {0u, 12345u, 4'000'001u}) {
        EXPECT_FALSE(serialSetSpeed(port.id, bad, LineLevel::asserted)) << bad;
        const termios t = slaveSettings();
        EXPECT_EQ(cfgetospeed(&t), B115200) << bad;
    }
    EXPECT_FALSE(serialSetSpeed(port.id + 1, 9600, LineLevel::keep));
}

TEST_F(PosixSerial, ModemLinesRefusedByAPtyLeaveThePortWorking) {
    const auto port = open();
    ASSERT_NE(port.osHandle, 0);
    EXPECT_FALSE(serialSetDtr(port.id, true));
    EXPECT_FALSE(serialSetRts(port.id, false));
    EXPECT_TRUE(serialIsOpen(port.id));
    EXPECT_EQ(serialWrite(port.id, reinterpret_cast<const std::uint8_t*>("ok"), 2), 2);
    EXPECT_EQ(readMaster(2).size(), 2u);
}

TEST_F(PosixSerial, WaitingCountsWhatArrivedAndReadTakesNoMoreThanAsked) {
    const auto port = open();
    ASSERT_NE(port.osHandle, 0);
    EXPECT_EQ(serialWaiting(port.id), 0);
    std::uint8_t buf[8] = {};
    EXPECT_EQ(serialRead(port.id, buf, sizeof buf), 0);  // nothing waiting: returns at once

    const std::uint8_t sent[] = {0xF0, 0x00, 0xFF, 0xE0, 0x0A};
    ASSERT_EQ(::write(master_, sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
    EXPECT_EQ(waitFor(port.id, 5), 5);
    EXPECT_EQ(serialRead(port.id, buf, 3), 3);
    EXPECT_EQ(serialWaiting(port.id), 2);
    EXPECT_EQ(serialRead(port.id, buf + 3, 8), 2);
    EXPECT_EQ(serialWaiting(port.id), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 5), std::vector<std::uint8_t>(sent, sent + 5));
}

// The wait for input gives up at its bound when nothing comes, wakes when bytes arrive from the far end,
// and returns when enough wait already or the port has gone.
TEST_F(PosixSerial, AwaitInputEndsAtItsBoundOrWhenInputComes) {
    const auto port = open();
    ASSERT_NE(port.osHandle, 0);
    auto begin = Clock::now();
    serialAwaitInput(port.id, 1, 60);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(55)) << "nothing came: it waits its bound";
    EXPECT_EQ(serialWaiting(port.id), 0);

    std::thread farEnd([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::uint8_t echoes[] = {0xFF, 0xFF, 0x00};
        EXPECT_EQ(::write(master_, echoes, sizeof echoes), static_cast<ssize_t>(sizeof echoes));
    });
    begin = Clock::now();
    std::int32_t waiting = 0;
    while ((waiting = serialWaiting(port.id)) < 3 && Clock::now() - begin < std::chrono::seconds(5))
        serialAwaitInput(port.id, 3, 5000);
    farEnd.join();
    EXPECT_EQ(waiting, 3);
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(4)) << "the bytes woke the wait";

    begin = Clock::now();
    serialAwaitInput(port.id, 3, 5000);  // enough wait already
    std::uint8_t buf[3];
    EXPECT_EQ(serialRead(port.id, buf, 3), 3);
    hangUp();
    serialAwaitInput(port.id, 1, 5000);  // a hung-up far end ends the wait
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(4));
}

TEST_F(PosixSerial, BytesRoundTripBothWaysUntranslated) {
    const auto port = open();
    ASSERT_NE(port.osHandle, 0);
    // Every byte value, several times over: a cooked tty would turn \n into \r\n, eat ^C or XOFF.
    std::vector<std::uint8_t> block(3 * 256);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);

    EXPECT_EQ(serialWrite(port.id, block.data(), static_cast<std::int32_t>(block.size())),
              static_cast<std::int32_t>(block.size()));
    EXPECT_EQ(readMaster(block.size()), block);

    ASSERT_EQ(::write(master_, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    ASSERT_EQ(waitFor(port.id, static_cast<std::int32_t>(block.size())),
              static_cast<std::int32_t>(block.size()));
    std::vector<std::uint8_t> got(block.size());
    EXPECT_EQ(serialRead(port.id, got.data(), static_cast<std::int32_t>(got.size())),
              static_cast<std::int32_t>(got.size()));
    EXPECT_EQ(got, block);

    EXPECT_EQ(serialWrite(port.id, nullptr, 4), 0);
    EXPECT_EQ(serialWrite(port.id, block.data(), 0), 0);
    EXPECT_EQ(serialWrite(port.id, block.data(), -1), 0);
    EXPECT_EQ(serialRead(port.id, nullptr, 4), 0);
}

TEST_F(PosixSerial, WriteIntoAFullQueueGivesUpWithinItsBound) {
    const auto port = open();
    ASSERT_NE(port.osHandle, 0);
    // At 4 Mbaud 256 KiB take 0.66 s on the wire, so the write may wait about 1.5 s for room.
    ASSERT_TRUE(serialSetSpeed(port.id, 4'000'000, LineLevel::keep));
    // Nobody reads the master: the kernel's queue (some 64 KiB) fills and the rest cannot go out.
    std::vector<std::uint8_t> block(256 * 1024, 0x55);
    const auto start = Clock::now();
    const std::int32_t written = serialWrite(port.id, block.data(), static_cast<std::int32_t>(block.size()));
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<std::int32_t>(block.size()));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST_F(PosixSerial, HungUpFarEndMovesNothingAtOnceAndKeepsThePortClosable) {
    const auto port = open(5);
    ASSERT_NE(port.osHandle, 0);
    const std::uint8_t pending[] = {1, 2, 3};
    ASSERT_EQ(::write(master_, pending, sizeof pending), 3);
    ASSERT_EQ(waitFor(port.id, 3), 3);
    hangUp();

    const auto start = Clock::now();
    std::uint8_t buf[4] = {};
    EXPECT_EQ(serialWaiting(5), 0);
    EXPECT_EQ(serialRead(5, buf, 3), 0);
    EXPECT_EQ(serialWrite(5, pending, 3), 0);
    // A gone device has no speed to set: done, so that the transfer after it reports the loss.
    EXPECT_TRUE(serialSetSpeed(5, 9600, LineLevel::asserted));
    EXPECT_TRUE(serialSetSpeed(5, 12345, LineLevel::keep));
    EXPECT_FALSE(serialSetDtr(5, true));
    // A caller polling the waiting count in a loop gets its answer every time without waiting.
    for (int i = 0; i < 10'000; ++i) ASSERT_EQ(serialWaiting(5), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

    EXPECT_TRUE(serialIsOpen(5));
    EXPECT_NE(serialOsHandle(5), 0);
    serialClose(5);
    EXPECT_FALSE(serialIsOpen(5));
}

TEST_F(PosixSerial, HangUpSendsNoSignalEvenToASessionLeader) {
    // A session leader without a terminal would take the first tty it opens as its controlling terminal,
    // and a hang-up of that terminal kills it with SIGHUP; the port must never become one.
    int ready[2], hungUp[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hungUp), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c = 0;
        ::close(master_);  // the parent's close must be the last one for the line to hang up
        if (setsid() < 0) _exit(10);
        const auto port = serialOpen(path_.c_str(), kFreshPort);
        if (port.osHandle == 0) _exit(11);
        if (::write(ready[1], "r", 1) != 1 || ::read(hungUp[0], &c, 1) != 1) _exit(12);
        std::uint8_t buf[4];
        const bool quiet = serialWaiting(port.id) == 0 && serialRead(port.id, buf, 4) == 0 &&
                           serialWrite(port.id, buf, 4) == 0;
        _exit(quiet ? 0 : 13);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    hangUp();
    ASSERT_EQ(::write(hungUp[1], "h", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    for (int fd : {ready[0], ready[1], hungUp[0], hungUp[1]}) ::close(fd);
}

}  // namespace
