// A round of readings on the simulated bus: exact readings stamped with their time, the retries of a
// spoiled read, the power-on value that must never become 85 °C, the conversion wait polled or slept to
// each device's own bound, the bus's power asked only when a device joins or comes back, a parasite-powered
// device that never gives the previous temperature, a conversion that never ends, and a stop in the middle
// of the wait.
#include "thermometer/reader.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/ds18b20.h"
#include "tests/support/command_counter.h"
#include "tests/support/flaky_thermometer.h"
#include "tests/support/sim_fixture.h"
#include "thermometer/resolution.h"

namespace zorvane::testing {
namespace {

using thermometer::Failure;
using thermometer::Reading;
using thermometer::Rom;

class ReaderTest : public SimBusTest {
  protected:
    void SetUp() override {
        SimBusTest::SetUp();
        id = static_cast<std::int32_t>(OneWireOpen("COM1", OW_ANY_PORT));
        ASSERT_NE(id, 0);
    }

    // A reader whose clock is the virtual one in ms, from a wall start of 1,000,000 ms.
    thermometer::ThermometerReader reader(int retries = 3) {
        return thermometer::ThermometerReader(id, {retries, [] { return wallMs(); }, stop, {}});
    }

    static std::int64_t wallMs() {
        return 1'000'000 + static_cast<std::int64_t>(platform::sim::nowNs() / 1'000'000);
    }

    std::int32_t id = 0;
    std::function<bool()> stop;
};

// A scratchpad at `bits` of resolution, so the next conversion runs at it.
void setResolution(sim::Ds18b20& sensor, int bits) {
    auto bytes = sensor.scratchpad();
    bytes[4] = static_cast<std::uint8_t>(((bits - 9) << 5) | 0x1F);
    bytes[8] = OneWireCrc8(bytes.data(), 8);
    sensor.setScratchpadBytes(bytes);
}

TEST_F(ReaderTest, ReadsEachDeviceExactlyAndStampsItWithTheTimeItWasRead) {
    auto first = addSensor(1, 25.0625);
    auto second = addSensor(2, -10.125);
    auto other = std::make_shared<sim::Ds18b20>(sim::makeRom(3, 0x10));
    line->bus.attach(other);
    const std::int64_t before = wallMs();
    auto r = reader();
    const auto readings = r.readRound({second->rom(), other->rom(), first->rom()});
    const std::int64_t after = wallMs();
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_EQ(readings[0].rom, second->rom());
    EXPECT_EQ(readings[0].count, std::optional<std::int16_t>(-162));
    EXPECT_EQ(readings[2].count, std::optional<std::int16_t>(0x0191));
    EXPECT_EQ(readings[2].resolutionBits, 12);
    EXPECT_FALSE(readings[1].ok());
    EXPECT_EQ(readings[1].failure, Failure::notThermometer);
    EXPECT_EQ(readings[1].error, "Не термометр: семейство 0x10");
    // A read follows the conversion: its time is past the conversion's 600 ms, within the round.
    for (const Reading& reading : {readings[0], readings[2]}) {
        EXPECT_GE(reading.timeMs, before + 600);
        EXPECT_LE(reading.timeMs, after);
    }
    EXPECT_LE(readings[0].timeMs, readings[2].timeMs);
    EXPECT_EQ(other->conversionsStarted(), 1u);  // Skip ROM reaches every device; it is never read
}

TEST_F(ReaderTest, ASpoiledReadIsRetriedWithinTheRetriesThenReportedNeverShown) {
    using Spoil = FlakyThermometer::Spoil;
    const struct {
        Spoil spoil;
        Failure failure;
        const char* error;
    } kinds[] = {
        {Spoil::flipFirstBit, Failure::badCrc, "Ошибка CRC в данных датчика"},
        {Spoil::allLow, Failure::busLow, "Все байты 0x00: шина прижата к земле"},
        {Spoil::released, Failure::noAnswer, "Все байты 0xFF: датчик не ответил"},
    };
    for (const auto& kind : kinds) {
        for (int badReads : {3, 4}) {
            SCOPED_TRACE(std::string(kind.error) + ", bad reads " + std::to_string(badReads));
            line->bus.detachAll();
            auto sensor = std::make_shared<sim::Ds18b20>(sim::makeRom(7));
            sensor->setTemperature(23.125);
            auto flaky = std::make_shared<FlakyThermometer>(sensor, kind.spoil, badReads);
            line->bus.attach(flaky);
            const Reading reading = reader().readRound({sensor->rom()}).at(0);
            // Three retries after the first try: three bad reads are survived, a fourth is not.
            EXPECT_EQ(flaky->spoiledReads(), badReads);
            if (badReads <= 3) {
                EXPECT_EQ(reading.count, std::optional<std::int16_t>(370));
                EXPECT_EQ(reading.failure, Failure::none);
            } else {
                EXPECT_FALSE(reading.ok());
                EXPECT_EQ(reading.failure, kind.failure);
                EXPECT_EQ(reading.error, kind.error);
            }
        }
    }
}

TEST_F(ReaderTest, ThePowerOnValueAfterOurConversionConvertsAgainThenIsAFailureNever85) {
    auto stuck = addSensor(1, 20);
    stuck->setIgnoresConvert(true);
    auto good = addSensor(2, 19.5);
    const auto readings = reader().readRound({stuck->rom(), good->rom()});
    EXPECT_FALSE(readings[0].ok());
    EXPECT_EQ(readings[0].failure, Failure::powerOn);
    EXPECT_EQ(readings[0].error, "Датчик не выполнил преобразование (значение при включении питания, 85 °C)");
    EXPECT_EQ(readings[1].count, std::optional<std::int16_t>(312));
    // Each try after the first asked the bus for a new conversion.
    EXPECT_EQ(good->conversionsStarted(), 4u);
}

// A device still converting answers its scratchpad with the previous temperature and a good CRC, so a
// poll that a noisy line turned to "done" must not end the wait: the round reads the new temperature or
// fails, never the old one.
TEST_F(ReaderTest, ANoisyLineNeverEndsTheWaitEarlyIntoThePreviousTemperature) {
    auto sensor = addSensor(1, 10);
    auto r = reader();
    ASSERT_TRUE(r.readRound({sensor->rom()}).at(0).ok());
    line->bus.faults().flipRate = 0.01;
    int read = 0;
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        line->bus.reseed(static_cast<std::uint64_t>(round));
        sensor->setTemperature(10 + round);
        const Reading reading = r.readRound({sensor->rom()}).at(0);
        if (!reading.ok()) continue;
        ++read;
        EXPECT_EQ(reading.celsius(), 10 + round);
    }
    EXPECT_GT(read, 0);  // the line is noisy, not dead: most rounds still read
}

TEST_F(ReaderTest, TheWaitIsPolledOnExternalPowerAndSleptToTheDevicesOwnBoundOnParasitePower) {
    const struct {
        const char* what;
        bool parasite;
        int bits;
        double shortestMs, longestMs;
    } cases[] = {
        // About one conversion (750 ms at 12 bits in the model), never a fixed bound.
        {"external, 12 bits", false, 12, 750, 900},
        {"external, 9 bits", false, 9, 93, 250},
        // The bound: the datasheet's time and half again, at the resolution the device says it has.
        {"parasite, 12 bits", true, 12, 1125, 1300},
        {"parasite, 9 bits", true, 9, 140, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        line->bus.detachAll();
        auto sensor = addSensor(1, 24.5);
        sensor->setParasitePower(c.parasite);
        setResolution(*sensor, c.bits);
        auto r = reader();
        Reading reading;
        const double ms = elapsedMs([&] { reading = r.readRound({sensor->rom()}).at(0); });
        EXPECT_TRUE(reading.ok()) << reading.error;
        EXPECT_EQ(reading.resolutionBits, c.bits);
        EXPECT_GE(ms, c.shortestMs);
        EXPECT_LT(ms, c.longestMs);
    }
}

// Some clones take their 12-bit time at every resolution: a polled wait holds out for the longest bound,
// so such a part reads on the first conversion, and only one past that bound fails.
TEST_F(ReaderTest, APolledConversionSlowerThanItsResolutionIsWaitedForUpToTheTwelveBitBound) {
    auto slow = addSensor(1, 21);
    setResolution(*slow, 9);
    auto r = reader(1);
    ASSERT_TRUE(r.readRound({slow->rom()}).at(0).ok());
    EXPECT_EQ(r.resolution(slow->rom()), 9);

    // Slower than the bound at 9 bits (140 ms), within the one at 12 (1125 ms): one wait reads it.
    slow->setConversionNs12Bits(8'000'000'000);  // 1 s at 9 bits
    Reading reading;
    const double ms = elapsedMs([&] { reading = r.readRound({slow->rom()}).at(0); });
    EXPECT_TRUE(reading.ok()) << reading.error;
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 1125);

    slow->setConversionNs12Bits(16'000'000'000);  // 2 s at 9 bits
    reading = r.readRound({slow->rom()}).at(0);
    EXPECT_FALSE(reading.ok());
    EXPECT_EQ(reading.failure, Failure::conversionTimeout);
    EXPECT_EQ(reading.error, "Преобразование не закончилось за 1125 мс");
}

TEST_F(ReaderTest, TheBusIsAskedHowItIsPoweredWhenADeviceJoinsOrComesBackNotEveryRound) {
    auto counter = std::make_shared<CommandCounter>();
    line->bus.attach(counter);
    auto first = addSensor(1, 21);
    auto second = addSensor(2, 22);
    std::shared_ptr<sim::Ds18b20> third;
    auto r = reader(0);
    const std::vector<Rom> one{first->rom()}, two{first->rom(), second->rom()};
    const struct {
        const char* what;
        std::function<void()> change;
        std::function<void()> act;
        int asks;
    } steps[] = {
        {"the first round: nobody seen before", {}, [&] { r.readRound(one); }, 1},
        {"seen only after that answer, which it may have missed", {}, [&] { r.readRound(one); }, 1},
        {"known", {}, [&] { r.readRound(one); }, 0},
        {"a device joins without a search", {}, [&] { r.readRound(two); }, 1},
        {"the newcomer seen once", {}, [&] { r.readRound(two); }, 1},
        {"both known", {}, [&] { r.readRound(two); }, 0},
        {"the second unplugged: nobody knows yet", [&] { second->unplug(); }, [&] { r.readRound(two); }, 0},
        {"it did not answer: asked again", {}, [&] { r.readRound(two); }, 1},
        {"plugged back: still not known", [&] { second->plugIn(); }, [&] { r.readRound(two); }, 1},
        {"seen only after that answer again", {}, [&] { r.readRound(two); }, 1},
        {"known again", {}, [&] { r.readRound(two); }, 0},
        {"a search finds a third: asked while it is there", [&] { third = addSensor(3, 23); },
         [&] {
             r.searched({first->rom(), second->rom(), third->rom()});
         },
         1},
        {"all three known",
         {},
         [&] {
             r.readRound({first->rom(), second->rom(), third->rom()});
         },
         0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.change) step.change();
        counter->clear();
        step.act();
        EXPECT_EQ(counter->count(OW_CMD_READ_POWER_SUPPLY), step.asks);
    }
}

// Noise on the line while the devices answer Read Power Supply: the bus model flips each of those slots
// with the given chance, and no other.
class PowerAnswerNoise : public sim::Device {
  public:
    PowerAnswerNoise(sim::Bus& bus, double rate) : bus_(bus), rate_(rate) {}
    bool onReset() override {
        slot_ = 0;
        function_ = 0;
        return false;
    }
    bool onSlot(bool masterBit) override {
        const int slot = slot_++;
        if (slot >= 8 && slot < 16)
            function_ = static_cast<std::uint8_t>(function_ | masterBit << (slot - 8));
        bus_.faults().flipRate = function_ == OW_CMD_READ_POWER_SUPPLY && slot >= 16 ? rate_ : 0;
        return false;
    }

  private:
    sim::Bus& bus_;
    double rate_;
    int slot_ = 0;
    std::uint8_t function_ = 0;
};

// A parasite-powered device cannot hold the polls low: a wait polled on its account ends before its
// conversion does, and its scratchpad then holds the previous temperature (or the power-on value) with a
// good CRC. Whether it joins the rounds unasked, or the line flips slots of the bus's answer, the wait is
// slept to the bound and a reading shown is always the new one.
TEST_F(ReaderTest, AParasitePoweredDeviceNeverGivesThePreviousTemperatureJoiningUnaskedOrOnANoisyLine) {
    auto external = addSensor(1, 20);
    auto r = reader(0);
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(r.readRound({external->rom()}).at(0).ok());
    // Plugged in after the bus last answered, and read without a search.
    auto parasitic = addSensor(2, 30);
    parasitic->setParasitePower(true);
    parasitic->setConversionNs12Bits(1'000'000'000);  // outlasts the other's 750 ms, within the bound
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        parasitic->setTemperature(30 + round);
        const auto readings = r.readRound({external->rom(), parasitic->rom()});
        ASSERT_TRUE(readings.at(1).ok()) << readings.at(1).error;
        EXPECT_EQ(readings.at(1).celsius(), 30 + round);
    }

    // Each round on a reader that has not asked yet; a quarter of the answer's slots flipped.
    line->bus.detach(external.get());
    line->bus.attach(std::make_shared<PowerAnswerNoise>(line->bus, 0.25));
    for (int round = 1; round <= 100; ++round) {
        SCOPED_TRACE(round);
        line->bus.reseed(static_cast<std::uint64_t>(round));
        parasitic->setTemperature(round % 2 ? 40 : 41);
        const Reading reading = reader(0).readRound({parasitic->rom()}).at(0);
        ASSERT_TRUE(reading.ok()) << reading.error;
        EXPECT_EQ(reading.celsius(), round % 2 ? 40 : 41);
    }
}

// A device watched for the moment its conversion ends, in the line's count of round trips.
class ConversionEndWatch : public sim::Device {
  public:
    ConversionEndWatch(std::shared_ptr<sim::Ds18b20> inner, const platform::sim::SimLine& line)
        : inner_(std::move(inner)), line_(line) {}
    std::uint64_t roundTripsAtEnd() const { return atEnd_; }
    bool onReset() override { return inner_->onReset(); }
    bool onSlot(bool masterBit) override { return inner_->onSlot(masterBit); }
    void elapse(std::uint64_t ns) override {
        const bool was = inner_->converting();
        inner_->elapse(ns);
        if (was && !inner_->converting()) atEnd_ = line_.roundTrips();
    }

  private:
    std::shared_ptr<sim::Ds18b20> inner_;
    const platform::sim::SimLine& line_;
    std::uint64_t atEnd_ = 0;
};

// The wait ends on the poll that finds every device done, the one round trip no wait can spare: a single
// flipped slot cannot end it, since that poll's sixteen slots must all be high, so no confirmation of its
// own follows. Then the read's two round trips.
TEST_F(ReaderTest, TheConversionsEndCostsOneRoundTripBeforeTheReadAndNoFlippedSlotEndsItEarly) {
    auto sensor = std::make_shared<sim::Ds18b20>(sim::makeRom(1));
    auto watch = std::make_shared<ConversionEndWatch>(sensor, *line);
    line->bus.attach(watch);
    auto r = reader(0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        line->clearRoundTrips();
        sensor->setTemperature(round);
        const Reading reading = r.readRound({sensor->rom()}).at(0);
        ASSERT_TRUE(reading.ok()) << reading.error;
        EXPECT_EQ(reading.celsius(), round);
        EXPECT_EQ(line->roundTrips() - watch->roundTripsAtEnd(), 3u);
    }
}

TEST_F(ReaderTest, AStopDuringTheWaitEndsTheRoundWithinFiftyMilliseconds) {
    for (bool parasite : {false, true}) {
        SCOPED_TRACE(parasite ? "parasite" : "external");
        line->bus.detachAll();
        auto sensor = addSensor(1, 21);
        sensor->setParasitePower(parasite);
        const auto stopAtNs = platform::sim::nowNs() + 200'000'000;
        stop = [&] { return platform::sim::nowNs() >= stopAtNs; };
        auto r = reader();
        (void)r.readRound({sensor->rom()});
        EXPECT_TRUE(r.stopped());
        EXPECT_LT(platform::sim::nowNs(), stopAtNs + 50'000'000);
        stop = nullptr;
    }
}

}  // namespace
}  // namespace zorvane::testing
