// Readings the cycle must refuse although every byte of them arrives intact: two sensors answering at
// once, and a sensor that lost its power, and with it the conversion it was told to make.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>

#include "sim/rom_code.h"
#include "tests/app/cycle_fixture.h"

namespace zorvane::testing {
namespace {

constexpr std::int16_t raw(double celsius) {
    return static_cast<std::int16_t>(celsius * 16);
}

// What a Skip ROM read gives with both sensors answering: the wired AND of their bytes.
sim::Ds18b20::Scratchpad merged(const sim::Ds18b20& a, const sim::Ds18b20& b) {
    sim::Ds18b20::Scratchpad m{};
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = a.scratchpad()[i] & b.scratchpad()[i];
    return m;
}

class TwoSensorsTest : public CycleTest {
  protected:
    void SetUp() override {
        CycleTest::SetUp();
        second = std::make_shared<sim::Ds18b20>(sim::makeRom(0x0000'0000'0303));
        com1->bus.attach(second);
        sim::RomCode both{};
        for (std::size_t i = 0; i < both.size(); ++i) both[i] = sensor1->rom()[i] & second->rom()[i];
        ASSERT_FALSE(sim::romCrcValid(both)) << "the fixture's pair must merge into an invalid ROM code";
        app::choosePort("COM1");
    }

    std::shared_ptr<sim::Ds18b20> second;
};

// 15.125 °C and 18.75 °C merge into 2.0 °C with a matching CRC when byte 6 stays constant.
TEST_F(TwoSensorsTest, ThePairSeenInTheFieldShowsAnExchangeErrorNotItsMergedScratchpad) {
    for (auto* sensor : {sensor1.get(), second.get()}) sensor->setFixedByte6(true);
    sensor1->setRawTemperature(raw(15.125));
    second->setRawTemperature(raw(18.75));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tick(), kExchange) << "tick " << i;
    const auto both = merged(*sensor1, *second);
    EXPECT_EQ(both[0] | (both[1] << 8), raw(2.0));
    EXPECT_EQ(sim::crc8(both.data(), both.size()), 0) << "a Skip ROM read would have shown 2.0";

    com1->bus.detach(second.get());
    EXPECT_EQ(tick(), "15.1") << "the lone sensor reads again at once";
}

// A sweep of pairs, with the byte 6 of genuine parts and with the constant one of some clones. Some pairs
// merge into a scratchpad whose CRC matches; none may show as a reading.
TEST_F(TwoSensorsTest, NoPairOfTemperaturesEverShowsAReading) {
    for (const bool fixedByte6 : {false, true}) {
        SCOPED_TRACE(fixedByte6 ? "constant byte 6" : "genuine byte 6");
        sensor1->setFixedByte6(fixedByte6);
        second->setFixedByte6(fixedByte6);
        std::mt19937 random(fixedByte6 ? 7 : 5);
        std::uniform_int_distribution<int> count(kLowestCount, kHighestCount);
        int passingMerges = 0;
        int readings = 0;
        for (int pair = 0; pair < 1500; ++pair) {
            sensor1->setRawTemperature(static_cast<std::int16_t>(count(random)));
            second->setRawTemperature(static_cast<std::int16_t>(count(random)));
            // The first tick may still read the pair before; the second reads this one.
            readings += tick() != kExchange;
            readings += tick() != kExchange;
            const auto both = merged(*sensor1, *second);
            passingMerges += sim::crc8(both.data(), both.size()) == 0;
        }
        EXPECT_EQ(readings, 0);
        std::printf("%d of 1500 pairs merge into a scratchpad with a valid CRC\n", passingMerges);
        EXPECT_GT(passingMerges, 0) << "the sweep must hold pairs a Skip ROM read would have taken";
    }
}

class PowerLossTest : public CycleTest {
  protected:
    void SetUp() override {
        CycleTest::SetUp();
        sensor1->setRawTemperature(0x0191);
        app::choosePort("COM1");
        tick();
        ASSERT_EQ(tick(), "25.1");
    }
};

TEST_F(PowerLossTest, OneLossKeepsTheLastReadingOneTickAndStartsTheNextConversion) {
    sensor1->powerGlitch();
    const auto started = sensor1->conversionsStarted();
    EXPECT_EQ(tick(), "25.1");
    EXPECT_TRUE(fieldKept) << "the tick after the loss must leave the field alone";
    EXPECT_EQ(sensor1->conversionsStarted(), started + 1);
    EXPECT_EQ(tick(), "25.1");
    EXPECT_FALSE(fieldKept) << "the next conversion reads as usual";

    field = "typed by the user";
    sensor1->powerGlitch();
    EXPECT_EQ(tick(), "typed by the user");
    EXPECT_EQ(tick(), "25.1");
}

// A sensor that does not convert at all shows no 85.0 and no stale reading, from its second tick on.
TEST_F(PowerLossTest, ASensorThatStaysAtItsPowerOnValueShowsAnErrorUntilItConvertsAgain) {
    sensor1->powerGlitch();
    sensor1->setIgnoresConvert(true);
    EXPECT_EQ(tick(), "25.1");
    EXPECT_TRUE(fieldKept);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tick(), kExchange) << "tick " << i;

    sensor1->setIgnoresConvert(false);
    EXPECT_EQ(tick(), kExchange) << "the conversion of the tick before was ignored";
    EXPECT_EQ(tick(), "25.1");
    sensor1->powerGlitch();
    EXPECT_EQ(tick(), "25.1");
    EXPECT_TRUE(fieldKept) << "a completed conversion starts the count afresh";
}

TEST_F(PowerLossTest, APortChosenAgainShowsWhatItsSensorHoldsAtOnce) {
    sensor1->powerGlitch();
    app::choosePort("COM1");
    EXPECT_EQ(tick(), "85.0");
    EXPECT_FALSE(fieldKept);
    EXPECT_EQ(tick(), "25.1");
}

TEST_F(PowerLossTest, AFailedTickBetweenTwoLossesDoesNotCountAsAConversion) {
    sensor1->powerGlitch();
    tick();
    ASSERT_TRUE(fieldKept);
    com1->bus.faults().silent = true;
    EXPECT_EQ(tick(), kExchange);
    com1->bus.faults().silent = false;
    EXPECT_EQ(tick(), kExchange);  // the failed start of the tick before
    sensor1->powerGlitch();
    EXPECT_EQ(tick(), kExchange) << "still no conversion completed since the first loss";
}

// A genuine part converting 85.0 °C sets byte 6 to 0x10 and reads as usual; a clone that keeps byte 6 at
// 0x0C cannot be told from one that lost its power, and gets no reading at 85.0 °C.
TEST_F(PowerLossTest, EightyFiveDegreesMeasuredShowsOnlyWhereByte6TellsItFromPowerOn) {
    sensor1->setRawTemperature(raw(85));
    tick();
    EXPECT_EQ(tick(), "85.0");
    EXPECT_FALSE(fieldKept);

    sensor1->setFixedByte6(true);
    sensor1->powerGlitch();  // the clone's byte 6 is back at 0x0C and stays there
    EXPECT_EQ(tick(), "85.0");
    EXPECT_TRUE(fieldKept);
    EXPECT_EQ(tick(), kExchange) << "a clone measuring 85.0 °C";
    sensor1->setRawTemperature(0x0191);
    tick();
    EXPECT_EQ(tick(), "25.1") << "the clone's other temperatures read as usual";
}

}  // namespace
}  // namespace zorvane::testing
