// Readings the cycle must refuse although every byte of them arrives intact: two sensors answering at
// once, and a sensor that lost its power, and with it the conversion it was told to make.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sim/rom_code.h"
#include "tests/app/cycle_fixture.h"

namespace zorvane::testing {
namespace {

constexpr std::int16_t raw(double celsius) {
    return static_cast<std::int16_t>(celsius * 16);
}

// What a read of both sensors at once gives: the wired AND of their bytes.
template <std::size_t N>
std::array<std::uint8_t, N> merged(const std::array<std::uint8_t, N>& a,
                                   const std::array<std::uint8_t, N>& b) {
    std::array<std::uint8_t, N> m{};
    for (std::size_t i = 0; i < N; ++i) m[i] = a[i] & b[i];
    return m;
}

std::int16_t rawOf(const sim::Ds18b20::Scratchpad& s) {
    return static_cast<std::int16_t>(s[0] | (s[1] << 8));
}

class TwoSensorsTest : public CycleTest {
  protected:
    void SetUp() override {
        CycleTest::SetUp();
        second = std::make_shared<sim::Ds18b20>(sim::makeRom(0x0000'0000'0303));
        com1->bus.attach(second);
        ASSERT_FALSE(sim::romCrcValid(merged(sensor1->rom(), second->rom())))
            << "the fixture's pair must merge into an invalid ROM code";
        app::choosePort("COM1");
    }

    // Both sensors measure what they were set to, as if the cycle had converted them on the tick before:
    // a crowd whose code fails its CRC never gets a Convert T from the cycle.
    void convertBoth() {
        ASSERT_EQ(OneWireResetSkipRom(OW_DEFAULT_PORT), 1);
        ASSERT_EQ(OneWireConvertT(0, OW_DEFAULT_PORT), 1);
        platform::sim::advanceNs(kTimerPeriodNs);
        ASSERT_EQ(OneWireReset(OW_DEFAULT_PORT), 1);  // the bus model catches up with the clock
    }

    std::shared_ptr<sim::Ds18b20> second;
};

// 15.125 °C and 18.75 °C merge into 2.0 °C with a matching CRC when byte 6 stays constant.
TEST_F(TwoSensorsTest, ThePairSeenInTheFieldShowsAnExchangeErrorNotItsMergedScratchpad) {
    for (auto* sensor : {sensor1.get(), second.get()}) sensor->setFixedByte6(true);
    sensor1->setRawTemperature(raw(15.125));
    second->setRawTemperature(raw(18.75));
    convertBoth();
    const auto both = merged(sensor1->scratchpad(), second->scratchpad());
    ASSERT_EQ(rawOf(both), raw(2.0));
    ASSERT_EQ(sim::crc8(both.data(), both.size()), 0) << "a read of both would have shown 2.0";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tick(), kExchange) << "tick " << i;

    com1->bus.detach(second.get());
    EXPECT_EQ(tick(), kExchange) << "the conversion of the tick before failed with both on the bus";
    EXPECT_EQ(tick(), "15.1") << "the lone sensor reads on the next tick";
}

// Two random codes in bus order, family first.
sim::RomCode randomRom(std::mt19937_64& random) {
    return sim::makeRom(random() & 0xFFFF'FFFF'FFFFull);
}

struct RomPair {
    const char* kind;
    sim::RomCode a, b;
};

// Random pairs; pairs whose AND passes the CRC (about 1 in 256), which Read ROM takes for one device;
// pairs where every 1 of a's code is a 1 of b's as well, so that the AND is a's own code.
std::vector<RomPair> romPairs() {
    std::mt19937_64 random(11);
    std::vector<RomPair> pairs;
    for (int i = 0; i < 3; ++i) pairs.push_back({"random", randomRom(random), randomRom(random)});
    while (pairs.size() < 3 + 7) {
        const auto a = randomRom(random), b = randomRom(random);
        if (sim::romCrcValid(merged(a, b))) pairs.push_back({"AND passes the CRC", a, b});
    }
    while (pairs.size() < 3 + 7 + 2) {
        const std::uint64_t serial = random() & 0xFFFF'FFFF'FFFFull;
        const auto b = sim::makeRom(serial);
        const auto a = sim::makeRom(serial & random());
        if (merged(a, b) == a && a != b) pairs.push_back({"a's bits a subset of b's", a, b});
    }
    return pairs;
}

// Whatever the two codes and temperatures, a shown reading is one sensor's own scratchpad, never their
// merge, with the byte 6 of genuine parts and with the constant one of some clones, on the first tick
// after the port is chosen (no code kept yet) as on the ticks after it.
TEST_F(TwoSensorsTest, NoPairOfRomCodesOrTemperaturesEverShowsAMergedReading) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> count(kLowestCount, kHighestCount);
    int mergesReadRomTakes = 0;  // temperature pairs whose merge a read of the AND code would accept
    int firstTicksOnSuchMerges = 0;
    for (const auto& pair : romPairs()) {
        SCOPED_TRACE(std::string(pair.kind) + ": " + sim::formatRom(pair.a) + " " + sim::formatRom(pair.b));
        com1->bus.detachAll();
        auto a = std::make_shared<sim::Ds18b20>(pair.a), b = std::make_shared<sim::Ds18b20>(pair.b);
        com1->bus.attach(a);
        com1->bus.attach(b);
        const bool andPasses = sim::romCrcValid(merged(pair.a, pair.b));
        const bool aAlone = merged(pair.a, pair.b) == pair.a;
        int readings = 0, wrong = 0;
        for (int t = 0; t < 250; ++t) {
            const bool fixedByte6 = t % 2 == 1;
            for (auto* s : {a.get(), b.get()}) {
                s->setFixedByte6(fixedByte6);
                s->setRawTemperature(static_cast<std::int16_t>(count(random)));
            }
            convertBoth();
            const auto both = merged(a->scratchpad(), b->scratchpad());
            const bool mergePasses = sim::crc8(both.data(), both.size()) == 0 &&
                                     rawOf(both) != rawOf(a->scratchpad()) &&
                                     rawOf(both) != rawOf(b->scratchpad());
            mergesReadRomTakes += andPasses && mergePasses;
            // The ticks are what costs (tenfold under the sanitizers): every pair whose merge passes its
            // CRC is ticked, and a sample of the others, each byte-6 rule in it.
            if (!mergePasses && t % 25 >= 2) continue;
            // Every other draw, each byte-6 rule in turn, starts on a port chosen again: a first tick.
            const bool firstTick = (t / 2) % 2 == 0;
            if (firstTick) app::choosePort("COM1");
            firstTicksOnSuchMerges += firstTick && andPasses && mergePasses;
            for (int i = 0; i < 2; ++i) {
                char ownA[16] = {}, ownB[16] = {};
                const std::string own[] = {std::string(app::formatTemperature(rawOf(a->scratchpad()), ownA)),
                                           std::string(app::formatTemperature(rawOf(b->scratchpad()), ownB))};
                const std::string shown = tick();
                if (fieldKept || shown == kExchange) continue;
                ++readings;
                // Only the device whose code is the AND answers Match ROM, and it answers alone.
                const bool right = aAlone && shown == own[0];
                if (!right && ++wrong <= 3)
                    ADD_FAILURE() << "showed " << shown << " with " << own[0] << " and " << own[1]
                                  << (firstTick && i == 0 ? " on the first tick" : "");
            }
        }
        EXPECT_EQ(wrong, 0);
        if (aAlone) {
            EXPECT_GT(readings, 0) << "the device addressed by its own code reads";
        }
    }
    std::printf(
        "%d temperature pairs merge into a scratchpad a read of the AND code takes, %d of them on "
        "a first tick\n",
        mergesReadRomTakes, firstTicksOnSuchMerges);
    EXPECT_GT(mergesReadRomTakes, 0) << "the sweep must hold pairs a read of both would have shown";
    EXPECT_GT(firstTicksOnSuchMerges, 0) << "and some of them on the first tick";
}

// Two sensors fail Read ROM's CRC: the exchange error says so, from the first tick on, until a reading
// shows; another failure in between is no such error.
TEST_F(TwoSensorsTest, TheExchangeErrorOfTwoSensorsIsMarkedAsABadRomCodeUntilAReadingShows) {
    sensor1->setRawTemperature(0x0191);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tick(), kExchange) << "tick " << i;
        EXPECT_TRUE(cycle.showsBadRomCode()) << "tick " << i;
    }
    sensor1->unplug();
    second->unplug();
    EXPECT_EQ(tick(), kExchange) << "the start of the tick before failed with both on the bus";
    EXPECT_TRUE(cycle.showsBadRomCode());
    EXPECT_EQ(tick(), kNoResponse);
    EXPECT_FALSE(cycle.showsBadRomCode());

    sensor1->plugIn();
    second->plugIn();
    EXPECT_EQ(tick(), kNoResponse);
    EXPECT_EQ(tick(), kExchange);
    EXPECT_TRUE(cycle.showsBadRomCode());
    com1->bus.detach(second.get());
    EXPECT_EQ(tick(), kExchange);
    EXPECT_TRUE(cycle.showsBadRomCode());
    EXPECT_EQ(tick(), "25.1");
    EXPECT_FALSE(cycle.showsBadRomCode());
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
