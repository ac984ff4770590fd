// The step fault straight on the bus: it strikes at the n-th time its own thermometer takes the command
// (never at a command for another code), a glitch before the command keeps it from acting and one after
// lets it act and then loses the scratchpad, and the adapter's silence or noise ends after its time with
// the bus's own switches as they were.
#include "sim/step_fault.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/bus.h"
#include "sim/rom_code.h"
#include "tests/support/bus_master.h"

namespace zorvane::sim {
namespace {

using testing::Master;

class StepFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        thermometer->setTemperature(21.5);
        bus.attach(wrapped);
        bus.attach(other);
    }

    void select(const Ds18b20& device) {
        ASSERT_TRUE(master.reset());
        master.writeByte(Ds18b20::kMatchRom);
        for (auto b : device.rom()) master.writeByte(b);
    }
    void command(const Ds18b20& device, std::uint8_t function) {
        select(device);
        master.writeByte(function);
    }
    void convert() {
        command(*thermometer, Ds18b20::kConvertT);
        bus.elapse(750'000'000);
    }
    void writeScratchpad(std::uint8_t th, std::uint8_t tl) {
        command(*thermometer, Ds18b20::kWriteScratchpad);
        for (auto b : {th, tl, std::uint8_t{0x7F}}) master.writeByte(b);
    }
    static double celsiusOf(const Ds18b20::Scratchpad& pad) {
        return static_cast<std::int16_t>(pad[0] | pad[1] << 8) / 16.0;
    }

    Bus bus;
    Master master{bus};
    std::shared_ptr<Ds18b20> thermometer = std::make_shared<Ds18b20>(makeRom(0x51));
    std::shared_ptr<Ds18b20> other = std::make_shared<Ds18b20>(makeRom(0x52));
    std::shared_ptr<StepFaultDevice> wrapped = std::make_shared<StepFaultDevice>(thermometer, bus.faults());
};

TEST_F(StepFaultTest, StrikesAtTheNthCommandTakenByItsOwnThermometerOnly) {
    convert();
    wrapped->arm({Ds18b20::kRecallE2, 2, StepFaultKind::glitchBefore});
    command(*other, Ds18b20::kRecallE2);              // another code: not counted
    command(*thermometer, Ds18b20::kReadScratchpad);  // another command: not counted
    writeScratchpad(0x10, 0x01);
    command(*thermometer, Ds18b20::kRecallE2);  // the first: acts
    EXPECT_FALSE(wrapped->struck());
    EXPECT_EQ(thermometer->scratchpad()[2], Ds18b20::kDefaultTh);
    EXPECT_EQ(celsiusOf(thermometer->scratchpad()), 21.5);

    writeScratchpad(0x10, 0x01);
    command(*thermometer, Ds18b20::kRecallE2);  // the second: the power fails first
    EXPECT_TRUE(wrapped->struck());
    EXPECT_FALSE(wrapped->armed());
    EXPECT_EQ(celsiusOf(thermometer->scratchpad()), 85.0) << "back at the power-on value";
    EXPECT_EQ(thermometer->scratchpad()[2], Ds18b20::kDefaultTh);
}

TEST_F(StepFaultTest, AGlitchBeforeTheCommandKeepsItFromActingAndOneAfterLosesWhatItDid) {
    convert();
    wrapped->arm({Ds18b20::kWriteScratchpad, 1, StepFaultKind::glitchBefore});
    writeScratchpad(0x10, 0x01);
    EXPECT_EQ(thermometer->scratchpad()[2], Ds18b20::kDefaultTh) << "the written bytes found it idle";

    convert();
    wrapped->arm({Ds18b20::kCopyScratchpad, 1, StepFaultKind::glitchAfter});
    writeScratchpad(0x20, 0x02);
    command(*thermometer, Ds18b20::kCopyScratchpad);
    bus.elapse(10'000'000);
    EXPECT_EQ(celsiusOf(thermometer->scratchpad()), 21.5) << "nothing lost until the exchange ends";
    ASSERT_TRUE(master.reset());
    EXPECT_EQ(celsiusOf(thermometer->scratchpad()), 85.0);
    EXPECT_EQ(thermometer->eeprom()[0], 0x20) << "the copy was made before the power failed";
    EXPECT_EQ(thermometer->scratchpad()[2], 0x20) << "and the power-up loads it";
}

TEST_F(StepFaultTest, SilenceStartsAtTheCommandAndEndsAfterItsTimeWithTheSwitchesAsTheyWere) {
    bus.faults().foreignStream = true;
    wrapped->arm({Ds18b20::kReadScratchpad, 1, StepFaultKind::silent, 50'000'000});
    select(*thermometer);
    const auto slotOf = [](int k) -> std::uint8_t {
        return (Ds18b20::kReadScratchpad >> k) & 1 ? 0xFF : 0x00;
    };
    for (int k = 0; k < 7; ++k) EXPECT_EQ(bus.transmit(slotOf(k), kDataBaud).count, 1) << "bit " << k;
    EXPECT_FALSE(bus.faults().silent);
    EXPECT_EQ(bus.transmit(slotOf(7), kDataBaud).count, 0) << "the command's last bit is already lost";
    EXPECT_TRUE(bus.faults().silent);
    bus.elapse(49'000'000);
    EXPECT_EQ(bus.transmit(0xF0, kResetBaud).count, 0);
    bus.elapse(1'000'000);
    EXPECT_FALSE(bus.faults().silent);
    EXPECT_TRUE(bus.faults().foreignStream) << "the bus's own switches untouched";
}

TEST_F(StepFaultTest, NoiseInvertsReadSlotsForItsTimeAndDisarmingEndsAFaultWithoutEnd) {
    bus.faults().flipRate = 0.001;
    wrapped->arm({Ds18b20::kReadScratchpad, 1, StepFaultKind::flip, 1'000'000, 1.0});
    command(*thermometer, Ds18b20::kReadScratchpad);
    EXPECT_EQ(master.readByte(), static_cast<std::uint8_t>(~thermometer->scratchpad()[0]));
    bus.elapse(1'000'000);
    EXPECT_EQ(bus.faults().flipRate, 0.001);

    wrapped->arm({Ds18b20::kReadScratchpad, 1, StepFaultKind::silent, kForeverNs});
    command(*thermometer, Ds18b20::kReadScratchpad);
    bus.elapse(3'600'000'000'000);
    EXPECT_TRUE(bus.faults().silent) << "an hour later";
    wrapped->disarm();
    EXPECT_FALSE(bus.faults().silent);
    EXPECT_TRUE(master.reset());
}

}  // namespace
}  // namespace zorvane::sim
