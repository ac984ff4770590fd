// Characters exchanged as they are: the echoes an idle bus, a device, a bus held low and a dead receive
// line give back, unjudged, and the bounds of the wait.
#include <array>

#include "sim/ds18b20.h"
#include "tests/support/sim_fixture.h"

namespace zorvane::testing {
namespace {

class RawExchangeTest : public SimBusTest {};

TEST_F(RawExchangeTest, EchoesComeBackAsTheLineMadeThem) {
    line->bus.attach(std::make_shared<sim::Ds18b20>(sim::makeRom(1)));
    const std::int32_t id = openDefault();
    const std::array<std::uint8_t, 3> slots{0xFF, 0x00, 0xFF};
    std::array<std::uint8_t, 3> echoes{};
    ASSERT_EQ(OneWireExchangeChars(slots.data(), echoes.data(), 3, id), 1);
    EXPECT_EQ(echoes, slots);

    // At reset speed the device's presence pulse pulls the reset character's echo low.
    ASSERT_EQ(OneWireSetSpeed(id, OW_RESET_SPEED), 1);
    const std::uint8_t reset = 0xF0;
    std::uint8_t echo = 0;
    ASSERT_EQ(OneWireExchangeChars(&reset, &echo, 1, id), 1);
    EXPECT_NE(echo, 0xF0);
    EXPECT_NE(echo, 0x00);

    line->bus.faults().holdLow = true;
    ASSERT_EQ(OneWireExchangeChars(&reset, &echo, 1, id), 1);
    EXPECT_EQ(echo, 0x00);
    EXPECT_EQ(OneWireLastError(), OW_OK);
}

TEST_F(RawExchangeTest, MissingEchoesFailWithinTheBoundAndLeaveNothingQueued) {
    const std::int32_t id = openDefault();
    line->bus.faults().silent = true;
    std::array<std::uint8_t, 8> chars{};
    chars.fill(0xFF);
    std::array<std::uint8_t, 8> echoes{};
    const double ms =
        elapsedMs([&] { EXPECT_EQ(OneWireExchangeChars(chars.data(), echoes.data(), 8, id), 0); });
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    EXPECT_LE(ms, 8 * 2 + 36 + 1.0);
    EXPECT_EQ(platform::serialWaiting(id), 0);
}

TEST_F(RawExchangeTest, BadArgumentsAndAClosedPortAreRefusedBeforeAnythingIsSent) {
    const std::uint8_t ch = 0xFF;
    std::uint8_t echo = 0;
    const struct {
        const std::uint8_t* chars;
        std::uint8_t* echoes;
        std::int32_t count;
    } bad[] = {{nullptr, &echo, 1}, {&ch, nullptr, 1}, {&ch, &echo, 0}, {&ch, &echo, 256}};
    const std::int32_t id = openDefault();
    for (const auto& b : bad) {
        EXPECT_EQ(OneWireExchangeChars(b.chars, b.echoes, b.count, id), 0);
        EXPECT_EQ(OneWireLastError(), OW_ERR_ARGUMENT);
    }
    EXPECT_TRUE(line->sent().empty());
    EXPECT_EQ(OneWireExchangeChars(&ch, &echo, 1, 77), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT);
}

}  // namespace
}  // namespace zorvane::testing
