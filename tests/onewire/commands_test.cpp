// The thermometer commands over the simulated adapter with a modelled DS18B20: what goes out on the line,
// the scratchpad bytes that come back, and how a missing sensor or a failing step shows.
#include <array>
#include <functional>
#include <vector>

#include "sim/ds18b20.h"
#include "tests/support/datasheet_table.h"
#include "tests/support/sim_fixture.h"

namespace zorvane::testing {
namespace {

using Scratchpad = sim::Ds18b20::Scratchpad;

// Runs the thermometer commands against a modelled DS18B20 that shares the simulated line with the
// link. A conversation starts with OneWireResetSkipRom, which addresses the sensor, and goes on
// with one command, either OneWireConvertT or OneWireReadScratchpad; the next command needs a new
// reset. The sensor model is also held by the test, which sets its temperature or raw bytes and
// compares them with what came over the wire. The expected traffic starts at the reset, so these
// tests rely on openDefault to drop the wake-up slots from the line's record.
class CommandsTest : public SimBusTest {
  protected:
    // The bus and the caller share ownership, so a test may drop the returned pointer or keep it
    // to change the sensor while it is attached.
    std::shared_ptr<sim::Ds18b20> attachSensor(std::uint64_t serial = 0x00'0000'C0FFEE) {
        auto d = std::make_shared<sim::Ds18b20>(sim::makeRom(serial));
        line->bus.attach(d);
        return d;
    }

    // Addresses the sensor, reads its nine bytes, and expects every step to succeed.
    Scratchpad readScratchpad(std::int32_t port) {
        // Starts zeroed because a failed read leaves the buffer as it was. The checks are EXPECT,
        // since ASSERT cannot be used in a function that returns a value.
        Scratchpad pad{};
        EXPECT_EQ(OneWireResetSkipRom(port), 1);
        EXPECT_EQ(OneWireReadScratchpad(pad.data(), port), 1);
        EXPECT_EQ(OneWireLastError(), OW_OK);
        return pad;
    }
};

TEST_F(CommandsTest, ResetSkipRomSendsTheResetThenSkipRomAtSlotSpeed) {
    attachSensor();
    const auto id = openDefault();
    ASSERT_EQ(OneWireResetSkipRom(OW_DEFAULT_PORT), 1);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    // One reset character, then the eight slots of 0xCC: nine characters in all, with nothing in
    // between.
    std::vector<std::uint8_t> expected{0xF0};
    const auto skip = slotsOf({0xCC});
    expected.insert(expected.end(), skip.begin(), skip.end());
    EXPECT_EQ(line->sent(), expected);
    EXPECT_EQ(line->baud(), OW_DATA_SPEED);
    (void)id;
}

TEST_F(CommandsTest, ScratchpadComesBackExactlyOverTheDatasheetTemperatureTable) {
    auto sensor = attachSensor();
    openDefault();
    for (const auto& c : kDatasheetTable) {
        sensor->setTemperature(c.celsius);
        // Convert T does not address the sensor itself, so this reset comes first. readScratchpad
        // then makes its own for the read.
        ASSERT_EQ(OneWireResetSkipRom(OW_DEFAULT_PORT), 1);
        ASSERT_EQ(OneWireConvertT(750, OW_DEFAULT_PORT), 1);
        const Scratchpad pad = readScratchpad(OW_DEFAULT_PORT);
        EXPECT_EQ(pad, sensor->scratchpad()) << c.celsius << " °C";
        // The low byte comes first and the shift binds tighter than the or. The bytes are
        // unsigned, so 0x5E and 0xFF give 0xFF5E and not a negative number.
        EXPECT_EQ(pad[0] | pad[1] << 8, c.raw) << c.celsius << " °C";
        EXPECT_EQ(OneWireCrc8(pad.data(), 9), 0) << c.celsius << " °C";
    }
}

TEST_F(CommandsTest, ConvertThenReadGivesTheNewValueAfterThePowerOnOne) {
    auto sensor = attachSensor();
    openDefault();
    const Scratchpad first = readScratchpad(OW_DEFAULT_PORT);
    // 0x0550 is 1360 sixteenths of a degree, which is 85.0.
    EXPECT_EQ(first[0] | first[1] << 8, 0x0550) << "power-on 85.0 °C";

    // Setting the temperature does not reach the scratchpad by itself; a conversion has to run
    // first.
    sensor->setTemperature(21.5);
    ASSERT_EQ(OneWireResetSkipRom(OW_DEFAULT_PORT), 1);
    platform::sim::counters() = {};
    ASSERT_EQ(OneWireConvertT(0, OW_DEFAULT_PORT), 1);
    EXPECT_EQ(platform::sim::counters().sleeps, 0u) << "no wait asked for, none taken";
    EXPECT_TRUE(sensor->converting());
    // Longer than the 750 ms a 12-bit conversion may take, so the new value is ready for the read.
    platform::sim::advanceNs(1'000'000'000);  // the application's next tick
    const Scratchpad second = readScratchpad(OW_DEFAULT_PORT);
    // 21.5 * 16 = 344 = 0x0158.
    EXPECT_EQ(second[0] | second[1] << 8, 0x0158);
    EXPECT_EQ(sensor->conversionsStarted(), 1u);
}

TEST_F(CommandsTest, ConvertSleepsTheWaitItIsGiven) {
    attachSensor();
    openDefault();
    ASSERT_EQ(OneWireResetSkipRom(OW_DEFAULT_PORT), 1);
    // Drops the reset and Skip ROM from the record, which leaves just what Convert T sends.
    line->clearSent();
    platform::sim::counters() = {};
    const double ms = elapsedMs([&] { ASSERT_EQ(OneWireConvertT(750, OW_DEFAULT_PORT), 1); });
    EXPECT_EQ(line->sent(), slotsOf({0x44})) << "Convert T sends no reset of its own";
    // Exactly the wait asked for: the echo wait must not add any sleep of its own to the sum.
    EXPECT_EQ(platform::sim::counters().sleptMs, 750u);
    EXPECT_GE(ms, 750.0);
    EXPECT_LT(ms, 755.0);
}

TEST_F(CommandsTest, MissingSensorGivesNoResponseAndNoCommandGoesOut) {
    openDefault();
    EXPECT_EQ(OneWireResetSkipRom(OW_DEFAULT_PORT), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_RESPONSE);
    // The reset character is the last thing sent. Without a presence answer Skip ROM must not
    // follow.
    EXPECT_EQ(line->sent(), std::vector<std::uint8_t>{0xF0});
}

TEST_F(CommandsTest, PresenceWithTheSpeedChangeBackRefusedIsAFailureAndSkipRomStaysHome) {
    attachSensor();
    openDefault();
    // Refuses this one rate, so the change down for the reset still works and the failure comes on
    // the way back.
    line->refuseBaud = OW_DATA_SPEED;
    EXPECT_EQ(OneWireResetSkipRom(OW_DEFAULT_PORT), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_SPEED);
    EXPECT_EQ(line->sent(), std::vector<std::uint8_t>{0xF0}) << "no Skip ROM at 9600 baud";
}

TEST_F(CommandsTest, ScratchpadOfAllOnesOrWithABadCrcComesBackAsRead) {
    auto sensor = attachSensor();
    openDefault();
    // The read does not judge the data: a wrong check byte still gives success, and a caller that
    // cares has to run OneWireCrc8 itself.
    for (const Scratchpad bytes : {Scratchpad{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                   Scratchpad{0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x00}}) {
        sensor->setScratchpadBytes(bytes);
        EXPECT_EQ(readScratchpad(OW_DEFAULT_PORT), bytes);
    }
}

TEST_F(CommandsTest, EachCommandPassesOnTheStatusOfTheStepThatFailed) {
    const LineFault cases[] = {
        {"port closed", [](platform::sim::SimLine&) { OneWireClose(OW_DEFAULT_PORT); }, OW_ERR_NO_PORT},
        {"no echo", [](platform::sim::SimLine& l) { l.bus.faults().silent = true; }, OW_ERR_EXCHANGE},
        {"short write", [](platform::sim::SimLine& l) { l.writeLimit = 4; }, OW_ERR_EXCHANGE},
    };
    for (const auto& c : cases) {
        SetUp();
        attachSensor();
        openDefault();
        c.apply(*line);
        Scratchpad pad;
        pad.fill(0xA5);
        const Scratchpad before = pad;
        EXPECT_EQ(OneWireConvertT(0, OW_DEFAULT_PORT), 0) << c.what;
        EXPECT_EQ(OneWireLastError(), c.status) << c.what;
        EXPECT_EQ(OneWireReadScratchpad(pad.data(), OW_DEFAULT_PORT), 0) << c.what;
        EXPECT_EQ(OneWireLastError(), c.status) << c.what;
        EXPECT_EQ(pad, before) << c.what;
        // A silent line gives OW_ERR_EXCHANGE here and not OW_ERR_NO_RESPONSE: a missing echo is a
        // broken link, not a missing sensor.
        EXPECT_EQ(OneWireResetSkipRom(OW_DEFAULT_PORT), 0) << c.what;
        EXPECT_EQ(OneWireLastError(), c.status) << c.what;
    }
}

TEST_F(CommandsTest, ReadScratchpadWhoseReadSlotsFailLeavesTheBufferUntouched) {
    auto sensor = attachSensor();
    openDefault();
    ASSERT_EQ(OneWireResetSkipRom(OW_DEFAULT_PORT), 1);
    // The command byte is echoed in full; 40 of the 72 read slots then go out.
    line->writeLimit = 40;
    Scratchpad pad;
    pad.fill(0xA5);
    const Scratchpad before = pad;
    EXPECT_EQ(OneWireReadScratchpad(pad.data(), OW_DEFAULT_PORT), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    EXPECT_EQ(pad, before);
}

}  // namespace
}  // namespace zorvane::testing
