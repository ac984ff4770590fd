// Genuine or clone, on the simulated bus and its virtual clock: the probe against every family profile gives
// that family's verdict, leaves TH, TL and the configuration as it found them, writes no EEPROM and sends
// no command the datasheet does not name. The verdict's weighing on hand-made evidence besides.
#include "thermometer/genuine_check.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/ds18b20.h"
#include "sim/sensor_profile.h"
#include "sim/step_fault.h"
#include "tests/support/family_table.h"
#include "tests/support/sim_fixture.h"
#include "thermometer/genuine_probe.h"

namespace zorvane::testing {
namespace {

using thermometer::GenuineEvidence;
using thermometer::judgeGenuine;

class GenuineProbeTest : public SimBusTest {
  protected:
    void SetUp() override {
        SimBusTest::SetUp();
        id = static_cast<std::int32_t>(OneWireOpen("COM1", OW_ANY_PORT));
        ASSERT_NE(id, 0);
    }
    std::shared_ptr<sim::Ds18b20> addSensor(const char* profile, double celsius) {
        const sim::SensorProfile* p = sim::findSensorProfile(profile);
        EXPECT_NE(p, nullptr) << profile;
        auto sensor = std::make_shared<sim::Ds18b20>(sim::makeProfileRom(*p, 0x5EED));
        sensor->setProfile(*p);
        sensor->setTemperature(celsius);
        line->bus.attach(sensor);
        return sensor;
    }
    std::int32_t id = 0;
};

TEST_F(GenuineProbeTest, EveryProfileGetsItsFamilysVerdictAndIsLeftAsFound) {
    for (const auto& family : kFamilies) {
        SCOPED_TRACE(family.profile);
        SetUp();
        auto sensor = addSensor(family.profile, 21.6875);
        // Settings of the user's own, at 11 bits where the part takes them.
        ASSERT_EQ(OneWireMatchWriteScratchpad(sensor->rom().data(), 40, 0xF6, 0x5F, id), 1);
        const auto found = sensor->scratchpad();
        const auto eeprom = sensor->eeprom();
        const auto unknown = sensor->unknownCommands();

        const thermometer::GenuineProbe probe = thermometer::probeGenuine(id, sensor->rom(), 3);
        EXPECT_TRUE(probe.error.empty()) << probe.error;
        EXPECT_TRUE(probe.restored);
        const auto after = sensor->scratchpad();
        for (std::size_t i : {2u, 3u, 4u}) EXPECT_EQ(after[i], found[i]) << "byte " << i;
        EXPECT_EQ(sensor->copies(), 0u) << "no EEPROM write";
        EXPECT_EQ(sensor->eeprom(), eeprom);
        EXPECT_EQ(sensor->unknownCommands(), unknown) << "documented commands only";

        const auto verdict = judgeGenuine(probe.evidence);
        EXPECT_EQ(verdict.genuine, family.genuine) << thermometer::genuineVerdictText(verdict);
        EXPECT_EQ(verdict.family, family.genuine ? "" : family.profile)
            << thermometer::genuineVerdictText(verdict);
        const std::string text = thermometer::genuineVerdictText(verdict);
        EXPECT_TRUE(
            text.starts_with(family.genuine ? "похож на подлинный DS18B20: " : "вероятно, клон (семейство "))
            << text;
        ASSERT_TRUE(probe.evidence.convert12Us.has_value());
        // The simulated port hands a burst to the devices as it is written, so the conversion starts up to
        // the Convert T burst's wire time (80 slots, 7 ms) before the wait does.
        EXPECT_GE(*probe.evidence.convert12Us + 7000, family.conversionMinMs * 1000);
        EXPECT_LE(*probe.evidence.convert12Us, family.conversionMaxMs * 1000 + 3000) << "polled to its end";
    }
}

// The datasheet's part (750 ms) is genuine as well: a genuine part may take up to the datasheet's time.
TEST_F(GenuineProbeTest, TheDatasheetsPartIsGenuineAndAParasiteOneIsJudgedWithoutTimes) {
    auto sensor = std::make_shared<sim::Ds18b20>(sim::makeRom(0x0A11CE01));
    sensor->setTemperature(-3.5625);
    line->bus.attach(sensor);
    auto probe = thermometer::probeGenuine(id, sensor->rom(), 3);
    EXPECT_TRUE(judgeGenuine(probe.evidence).genuine)
        << thermometer::genuineVerdictText(judgeGenuine(probe.evidence));

    sensor->setParasitePower(true);
    probe = thermometer::probeGenuine(id, sensor->rom(), 3);
    EXPECT_TRUE(probe.parasite);
    EXPECT_FALSE(probe.evidence.convert12Us.has_value()) << "a parasite-powered part cannot be polled";
    EXPECT_FALSE(probe.evidence.converted.has_value());
    EXPECT_TRUE(probe.restored);
    EXPECT_TRUE(judgeGenuine(probe.evidence).genuine);
}

// An echo lost while a conversion is polled (a busy line, a loaded machine) is the link's hiccup: the
// conversion is run again, and the device is not called failed for it. One that outlasts its bound is.
TEST_F(GenuineProbeTest, AConversionTheLinkBrokeOffIsRunAgainNotFailed) {
    auto thermometer = std::make_shared<sim::Ds18b20>(sim::makeRom(0x0A11CE02));
    thermometer->setTemperature(21.5);
    auto device = std::make_shared<sim::StepFaultDevice>(thermometer, line->bus.faults());
    line->bus.attach(device);
    device->arm(
        {.command = 0x44, .occurrence = 1, .kind = sim::StepFaultKind::silent, .durationNs = 50'000'000});
    const auto probe = thermometer::probeGenuine(id, thermometer->rom(), 3);
    EXPECT_TRUE(device->struck());
    EXPECT_TRUE(probe.error.empty()) << probe.error;
    ASSERT_TRUE(probe.evidence.convert12Us.has_value());
    EXPECT_TRUE(judgeGenuine(probe.evidence).genuine)
        << thermometer::genuineVerdictText(judgeGenuine(probe.evidence));
    EXPECT_TRUE(probe.restored);
}

TEST_F(GenuineProbeTest, ABusThatGoesAwayIsNamedAndNoVerdictPassesForGenuine) {
    auto sensor = addSensor("A1", 20.0);
    line->bus.faults().silent = true;
    const auto probe = thermometer::probeGenuine(id, sensor->rom(), 1);
    EXPECT_FALSE(probe.error.empty());
    EXPECT_FALSE(probe.evidence.found.has_value());
    EXPECT_TRUE(probe.restored) << "nothing was written";
}

// Hand-made evidence: a genuine scratchpad and code, changed one tell at a time.
GenuineEvidence genuineEvidence() {
    GenuineEvidence e;
    e.rom = {0x28, 0x01, 0xCE, 0x11, 0x0A, 0x00, 0x00, 0x74};
    e.found = thermometer::Scratchpad{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C};
    e.converted = thermometer::Scratchpad{0x5B, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x05, 0x10, 0x00};
    e.convert12Us = 600'000;
    e.probe = {0x11, 0x63, 0x3F};
    e.written = thermometer::Scratchpad{0x5B, 0x01, 0x11, 0x63, 0x3F, 0xFF, 0x05, 0x10, 0x00};
    e.convert10Us = 150'000;
    return e;
}

TEST(GenuineVerdictTest, OneCloneTellIsEnoughAndAnAmbiguousByte6TellsNothing) {
    EXPECT_TRUE(judgeGenuine(genuineEvidence()).genuine);

    struct Case {
        const char* what;
        void (*change)(GenuineEvidence&);
        bool genuine;
        const char* family;
    };
    const Case cases[] = {
        {"a code whose high bytes are not 0", [](GenuineEvidence& e) { e.rom[5] = 0x12; }, false, ""},
        {"byte 7 0x66", [](GenuineEvidence& e) { (*e.converted)[7] = 0x66; }, false, ""},  // D1 and D2 tie
        {"byte 6 kept at 0x0C", [](GenuineEvidence& e) { (*e.converted)[6] = 0x0C; }, false,
         ""},  // B1 and B2 tie
        {"25.25 °C reads byte 6 0x0C on a genuine part too",
         [](GenuineEvidence& e) {
             (*e.converted)[0] = 0x94;
             (*e.converted)[6] = 0x0C;
             (*e.written)[6] = 0x0C;
         },
         true, ""},
        {"fixed at 12 bits", [](GenuineEvidence& e) { (*e.written)[4] = 0x7F; }, false, "C"},
        {"30 ms", [](GenuineEvidence& e) { e.convert12Us = 30'000; }, false, "C"},
        {"the same time at 10 bits",
         [](GenuineEvidence& e) {
             e.convert12Us = 490'000;
             e.convert10Us = 490'000;
         },
         false, "D2"},
        {"slow at 10 bits, no family", [](GenuineEvidence& e) { e.convert10Us = 400'000; }, false, ""},
        {"a conversion that never happened weighs neither byte 6 nor its time",
         [](GenuineEvidence& e) {
             e.converted = e.found;
             e.convert12Us = 1'000;
             e.convert10Us.reset();
         },
         false, ""},
        {"no times at all", [](GenuineEvidence& e) { e.convert12Us.reset(), e.convert10Us.reset(); }, true,
         ""},
    };
    for (const auto& c : cases) {
        GenuineEvidence e = genuineEvidence();
        c.change(e);
        const auto verdict = judgeGenuine(e);
        EXPECT_EQ(verdict.genuine, c.genuine) << c.what << ": " << thermometer::genuineVerdictText(verdict);
        EXPECT_EQ(verdict.family, c.family) << c.what << ": " << thermometer::genuineVerdictText(verdict);
    }
}

}  // namespace
}  // namespace zorvane::testing
