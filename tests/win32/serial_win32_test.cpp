// The Win32 serial facility on a real communications handle: under Wine, COM1 is a pseudo-terminal served
// by zorvane-sim with one thermometer, so every call below goes through the system's serial driver.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/clock.h"
#include "platform/serial.h"
#include "script_channel.h"

namespace zorvane::platform {
namespace {

constexpr std::uint8_t kSlot = 0xFF;   // a write-1 / read slot: an idle thermometer echoes it unchanged
constexpr std::uint8_t kReset = 0xF0;  // at 9600 baud: the reset pulse; a present sensor changes the echo

// Waits, bounded, for `want` bytes to be waiting on `id`.
std::int32_t waitFor(PortId id, std::int32_t want, std::int32_t timeoutMs = 500) {
    const std::uint32_t start = clockMs();
    std::int32_t waiting = 0;
    while ((waiting = serialWaiting(id)) < want && static_cast<std::int32_t>(clockMs() - start) < timeoutMs)
        sleepMs(1);
    return waiting;
}

class SerialWin32 : public ::testing::Test {
  protected:
    void TearDown() override {
        for (PortId id : opened_) serialClose(id);
    }
    OpenedPort open(const char* name, PortId requested = kFreshPort) {
        const OpenedPort port = serialOpen(name, requested);
        if (port.osHandle != 0) opened_.push_back(port.id);
        return port;
    }
    std::vector<PortId> opened_;
};

TEST_F(SerialWin32, OpensUnderAFreshIdentifierOrTheCallersNumber) {
    const OpenedPort fresh = open("COM1");
    ASSERT_NE(fresh.osHandle, 0);
    EXPECT_GE(fresh.id, kFirstFreshPort);
    EXPECT_NE(static_cast<std::intptr_t>(fresh.id), fresh.osHandle);
    EXPECT_TRUE(serialIsOpen(fresh.id));
    EXPECT_EQ(serialOsHandle(fresh.id), fresh.osHandle);
    serialClose(fresh.id);
    EXPECT_FALSE(serialIsOpen(fresh.id));
    EXPECT_EQ(serialOsHandle(fresh.id), 0);

    const OpenedPort numbered = open("COM1", 7);
    ASSERT_NE(numbered.osHandle, 0);
    EXPECT_EQ(numbered.id, 7);
}

TEST_F(SerialWin32, RefusesWhatItCannotOpen) {
    struct Case {
        const char* name;
        PortId requested;
    };
    const Case cases[] = {
        {"COM2", kFreshPort},     // mapped to a path that does not exist
        {"", kFreshPort},         // no name
        {"COM\xC3", kFreshPort},  // not UTF-8
        {"COM1", 1000},           // outside the caller's numbers
        {"COM1", -5},
    };
    for (const auto& c : cases) {
        const OpenedPort port = open(c.name, c.requested);
        EXPECT_EQ(port.osHandle, 0) << c.name << " under " << c.requested;
        EXPECT_EQ(port.id, 0) << c.name << " under " << c.requested;
    }
    EXPECT_EQ(open(nullptr).osHandle, 0);
}

// Wine hands out a second handle to an open port; the facility keeps its ports exclusive by itself.
TEST_F(SerialWin32, ASecondOpenOfTheSameDeviceIsRefusedUntilTheFirstCloses) {
    const OpenedPort first = open("COM1");
    ASSERT_NE(first.osHandle, 0);
    EXPECT_EQ(open("COM1").osHandle, 0);
    EXPECT_EQ(open("com1", 3).osHandle, 0);  // device names ignore case
    serialClose(first.id);
    EXPECT_NE(open("COM1").osHandle, 0);
}

TEST_F(SerialWin32, ASlotEchoesAndReadsBackAtOnce) {
    const OpenedPort port = open("COM1");
    ASSERT_NE(port.osHandle, 0);
    EXPECT_EQ(serialWaiting(port.id), 0);

    std::uint8_t nothing[4] = {};
    const std::uint32_t before = clockMs();
    EXPECT_EQ(serialRead(port.id, nothing, 4), 0);  // nothing waiting: returns at once, not after a timeout
    EXPECT_LT(static_cast<std::int32_t>(clockMs() - before), 100);

    const std::uint8_t slots[3] = {kSlot, kSlot, kSlot};
    ASSERT_EQ(serialWrite(port.id, slots, 3), 3);
    ASSERT_EQ(waitFor(port.id, 3), 3);
    std::uint8_t echo[8] = {};
    EXPECT_EQ(serialRead(port.id, echo, 2), 2);  // a short read leaves the rest waiting
    EXPECT_EQ(serialWaiting(port.id), 1);
    EXPECT_EQ(serialRead(port.id, echo + 2, 1), 1);
    EXPECT_EQ(echo[0], kSlot);
    EXPECT_EQ(echo[2], kSlot);
}

TEST_F(SerialWin32, TheResetSpeedShowsTheSensorsPresenceAndTheDataSpeedComesBack) {
    const OpenedPort port = open("COM1");
    ASSERT_NE(port.osHandle, 0);
    for (LineLevel lines : {LineLevel::asserted, LineLevel::cleared, LineLevel::keep}) {
        ASSERT_TRUE(serialSetSpeed(port.id, 9600, lines));
        ASSERT_EQ(serialWrite(port.id, &kReset, 1), 1);
        ASSERT_EQ(waitFor(port.id, 1), 1);
        std::uint8_t echo = 0;
        ASSERT_EQ(serialRead(port.id, &echo, 1), 1);
        EXPECT_NE(echo, kReset) << "the sensor's presence pulse changes the reset echo";

        ASSERT_TRUE(serialSetSpeed(port.id, 115200, lines));
        ASSERT_EQ(serialWrite(port.id, &kSlot, 1), 1);
        ASSERT_EQ(waitFor(port.id, 1), 1);
        ASSERT_EQ(serialRead(port.id, &echo, 1), 1);
        EXPECT_EQ(echo, kSlot);
    }
}

TEST_F(SerialWin32, ClosedPortsTransferNothing) {
    const OpenedPort port = open("COM1");
    ASSERT_NE(port.osHandle, 0);
    serialClose(port.id);
    std::uint8_t byte = kSlot;
    EXPECT_EQ(serialWrite(port.id, &byte, 1), 0);
    EXPECT_EQ(serialRead(port.id, &byte, 1), 0);
    EXPECT_EQ(serialWaiting(port.id), 0);
    EXPECT_FALSE(serialSetSpeed(port.id, 9600, LineLevel::asserted));
    EXPECT_FALSE(serialSetDtr(port.id, true));
    EXPECT_FALSE(serialSetRts(port.id, true));
}

// Last in this program: the simulator's line is gone for good afterwards.
TEST_F(SerialWin32, OnceTheDeviceHasGoneASpeedChangeIsDoneAndTransfersMoveNothing) {
    wchar_t channel[MAX_PATH] = {};
    // GetEnvironmentVariableW returns 0 when the variable is not set: no script to hang the line up.
    if (GetEnvironmentVariableW(L"ZORVANE_SCRIPT_CHANNEL", channel, MAX_PATH) == 0)
        GTEST_SKIP() << "no script channel to hang the line up";
    const OpenedPort port = open("COM1");
    ASSERT_NE(port.osHandle, 0);
    ASSERT_TRUE(testing::ScriptChannel(channel).request("hangup"));
    // A reset starts with a speed change: as the first call to meet the loss, it is done all the same.
    EXPECT_TRUE(serialSetSpeed(port.id, 9600, LineLevel::asserted));

    std::uint8_t byte = kSlot;
    EXPECT_EQ(serialWrite(port.id, &byte, 1), 0);
    EXPECT_EQ(serialWaiting(port.id), 0);
    for (LineLevel lines : {LineLevel::asserted, LineLevel::keep}) {
        EXPECT_TRUE(serialSetSpeed(port.id, 9600, lines));
        EXPECT_TRUE(serialSetSpeed(port.id, 115200, lines));
    }
    EXPECT_EQ(serialRead(port.id, &byte, 1), 0);
    EXPECT_TRUE(serialIsOpen(port.id));
}

}  // namespace
}  // namespace zorvane::platform
