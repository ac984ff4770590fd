// The link opens a pseudo-terminal through platform/posix like a USB adapter: by its path.
#include <thread>

#include "onewire/onewire.h"
#include "pty_fixture.h"

namespace {

using PosixLink = PtyFixture;

TEST_F(PosixLink, OpensAPtyByPathAndClosesIt) {
    OneWireOptions = 0;
    const std::intptr_t id = OneWireOpen(path_.c_str(), OW_ANY_PORT);
    EXPECT_GE(id, zorvane::platform::kFirstFreshPort);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    // The wake-up slot went out on the line even though nothing echoes it.
    EXPECT_EQ(readMaster(1), std::vector<std::uint8_t>{0xFF});
    EXPECT_EQ(OneWireClose(static_cast<std::int32_t>(id)), 1);
    EXPECT_EQ(OneWireLastError(), OW_OK);
}

TEST_F(PosixLink, NumberedOpenReturnsTheDescriptorAndTheAliasFillsTheSlot) {
    OneWireOptions = 0;
    const std::intptr_t handle = OneWireOpen(path_.c_str(), 12);
    EXPECT_GT(handle, 2);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    // The port is taken: the alias cannot have it too.
    EXPECT_EQ(OneWireOpen(path_.c_str(), OW_DEFAULT_PORT), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT);
    EXPECT_EQ(OneWireClose(12), 1);

    const std::intptr_t id = OneWireOpen(path_.c_str(), OW_DEFAULT_PORT);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(OneWireGetDefaultPort(), id);
    EXPECT_EQ(OneWireClose(OW_DEFAULT_PORT), 1);
    EXPECT_EQ(OneWireGetDefaultPort(), OW_NO_PORT);
}

TEST_F(PosixLink, ResetSeesAPresenceEchoAtTheResetSpeed) {
    OneWireOptions = 0;
    const std::intptr_t id = OneWireOpen(path_.c_str(), OW_ANY_PORT);
    ASSERT_EQ(OneWireLastError(), OW_OK);
    readMaster(1);
    // The far end answers the reset character with a presence echo, after checking the line speed.
    speed_t seen = 0;
    std::thread adapter([&] {
        const auto got = readMaster(1);
        const termios t = slaveSettings();
        seen = cfgetospeed(&t);
        if (got == std::vector<std::uint8_t>{0xF0}) {
            const std::uint8_t presence = 0xE0;
            (void)::write(master_, &presence, 1);
        }
    });
    EXPECT_EQ(OneWireReset(static_cast<std::int32_t>(id)), 1);
    adapter.join();
    EXPECT_EQ(seen, B9600);
    const termios after = slaveSettings();
    EXPECT_EQ(cfgetospeed(&after), B115200);
    EXPECT_EQ(OneWireClose(static_cast<std::int32_t>(id)), 1);
}

TEST_F(PosixLink, AnAdapterThatHungUpGivesExchangeErrorsNotSpeedErrors) {
    OneWireOptions = 0;
    const std::intptr_t id = OneWireOpen(path_.c_str(), OW_ANY_PORT);
    ASSERT_EQ(OneWireLastError(), OW_OK);
    const auto port = static_cast<std::int32_t>(id);
    hangUp();
    // The first speed change may be what meets the dead device, or the flush before it: either way the
    // reset's write is what fails, on this tick and every one after.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(OneWireReset(port), 0) << i;
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE) << i;
        EXPECT_EQ(OneWireResetSkipRom(port), 0) << i;
        EXPECT_STREQ(OneWireErrorText(OneWireLastError()), "Ошибка обмена данными") << i;
    }
    EXPECT_EQ(OneWireClose(port), 1);
}

TEST_F(PosixLink, ASpeedChangeThatFirstMeetsTheHungUpDeviceIsDone) {
    OneWireOptions = 0;
    const std::intptr_t id = OneWireOpen(path_.c_str(), OW_ANY_PORT);
    ASSERT_EQ(OneWireLastError(), OW_OK);
    const auto port = static_cast<std::int32_t>(id);
    hangUp();
    EXPECT_EQ(OneWireSetSpeed(port, OW_RESET_SPEED), 1);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(OneWireClose(port), 1);
}

}  // namespace
