// The settings of a thermometer on the simulated bus, for every family profile: what is written is read
// back byte for byte, the EEPROM is copied only when it holds something else and only when asked, the copy
// survives a power cycle only where the family has an EEPROM, a worn-out EEPROM and a clone fixed at 12
// bits are named, and a parasite-powered device is never asked to copy.
#include "thermometer/settings.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/ds18b20.h"
#include "sim/sensor_profile.h"
#include "tests/support/family_table.h"
#include "tests/support/sim_fixture.h"

namespace zorvane::testing {
namespace {

using thermometer::Settings;
using thermometer::SettingsChange;
using thermometer::SettingsFailure;

class SettingsTest : public SimBusTest {
  protected:
    void SetUp() override {
        SimBusTest::SetUp();
        id = static_cast<std::int32_t>(OneWireOpen("COM1", OW_ANY_PORT));
        ASSERT_NE(id, 0);
    }

    std::shared_ptr<sim::Ds18b20> addSensor(const char* profile, std::uint64_t serial = 0x51) {
        const sim::SensorProfile* p = sim::findSensorProfile(profile);
        EXPECT_NE(p, nullptr) << profile;
        auto sensor = std::make_shared<sim::Ds18b20>(sim::makeProfileRom(*p, serial));
        sensor->setProfile(*p);
        line->bus.attach(sensor);
        return sensor;
    }

    thermometer::SettingsResult apply(const sim::Ds18b20& sensor, SettingsChange change) {
        return thermometer::applySettings(id, sensor.rom(), change, 3);
    }

    std::int32_t id = 0;
};

TEST_F(SettingsTest, SettingsSurviveAPowerCycleOnlyWhereTheFamilyHasAnEeprom) {
    for (const auto& family : kFamilies) {
        SCOPED_TRACE(family.profile);
        SetUp();
        auto sensor = addSensor(family.profile);
        const SettingsChange change{family.fixedAt12Bits ? 12 : 10, -10, 30, true};
        const auto written = apply(*sensor, change);
        ASSERT_TRUE(written.ok()) << written.error;
        EXPECT_TRUE(written.copied);
        EXPECT_EQ(written.mayForget, family.byte7 == 0x66) << "the D families' mark is named";
        EXPECT_EQ(sensor->copies(), 1u);
        const Settings wanted{*change.resolutionBits, -10, 30};
        EXPECT_EQ(written.settings, wanted);

        sensor->powerGlitch();
        const auto after = thermometer::readSettings(id, sensor->rom(), 3);
        ASSERT_TRUE(after.ok()) << after.error;
        const Settings factory{12, static_cast<std::int8_t>(family.factoryTl),
                               static_cast<std::int8_t>(family.factoryTh)};
        EXPECT_EQ(after.settings, family.keepsSettingsThroughPowerCycle ? wanted : factory);
    }
}

// Without --persist the EEPROM is never touched; with it, an EEPROM that already holds the values is left
// alone, so asking twice writes once.
TEST_F(SettingsTest, TheEepromIsWrittenOnlyWhenAskedAndOnlyWhenItHoldsSomethingElse) {
    auto sensor = addSensor("C");
    const auto eepromBefore = sensor->eeprom();
    ASSERT_TRUE(apply(*sensor, {std::nullopt, 5, 40, false}).ok());
    EXPECT_EQ(sensor->copies(), 0u);
    EXPECT_EQ(sensor->eeprom(), eepromBefore);

    for (int time = 0; time < 3; ++time) {
        const auto result = apply(*sensor, {std::nullopt, 5, 40, true});
        ASSERT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(result.copied, time == 0) << "persist number " << time + 1;
    }
    EXPECT_EQ(sensor->copies(), 1u);
    ASSERT_TRUE(apply(*sensor, {std::nullopt, std::nullopt, std::nullopt, true}).ok())
        << "--persist alone keeps what is in force";
    EXPECT_EQ(sensor->copies(), 1u);

    const auto shown = apply(*sensor, {});
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ(shown.settings, (Settings{12, 5, 40}));
    EXPECT_EQ(sensor->copies(), 1u) << "showing writes nothing";
}

TEST_F(SettingsTest, AWornOutEepromIsNamedAndTheNewSettingsStayInForce) {
    auto sensor = addSensor("C");
    for (int n = 1; n <= 8; ++n) ASSERT_TRUE(apply(*sensor, {std::nullopt, 0, 30 + n, true}).ok()) << n;
    const auto ninth = apply(*sensor, {std::nullopt, 0, 50, true});
    EXPECT_EQ(ninth.failure, SettingsFailure::notKept);
    EXPECT_EQ(ninth.error, "устройство не сохранило настройки");
    EXPECT_EQ(ninth.settings.alarmHigh, 50) << "in force until the power goes";
    sensor->powerGlitch();
    EXPECT_EQ(thermometer::readSettings(id, sensor->rom(), 3).settings.alarmHigh, 38) << "the eighth write";
}

// A clone fixed at 12 bits takes the limits and not the resolution: named, and the device is left with
// the settings it had.
TEST_F(SettingsTest, AResolutionTheDeviceDoesNotTakeIsNamedAndTheOldSettingsAreBack) {
    auto sensor = addSensor("C");
    const auto result = apply(*sensor, {10, -20, 20, true});
    EXPECT_EQ(result.failure, SettingsFailure::notTaken);
    EXPECT_NE(result.error.find("12 бит вместо 10"), std::string::npos) << result.error;
    EXPECT_EQ(result.settings, (Settings{12, 0, 85}));
    EXPECT_EQ(sensor->copies(), 0u);
}

TEST_F(SettingsTest, AParasitePoweredDeviceIsRefusedForPersistBeforeAnythingIsWritten) {
    auto sensor = addSensor("A1");
    sensor->setParasitePower(true);
    const auto before = sensor->scratchpad();
    const auto result = apply(*sensor, {9, 0, 10, true});
    EXPECT_EQ(result.failure, SettingsFailure::parasite);
    EXPECT_TRUE(result.parasite);
    EXPECT_EQ(sensor->scratchpad(), before);
    EXPECT_EQ(sensor->copies(), 0u);

    const auto scratchpadOnly = apply(*sensor, {9, 0, 10, false});
    ASSERT_TRUE(scratchpadOnly.ok()) << "the scratchpad alone needs no strong pull-up";
    EXPECT_EQ(sensor->resolutionBits(), 9);
}

TEST_F(SettingsTest, LimitsThatCannotBeAreRefusedBeforeTheWrite) {
    auto sensor = addSensor("A1");  // TL 70, TH 75 from the factory
    const auto before = sensor->scratchpad();
    const SettingsChange cases[] = {
        {std::nullopt, 80, std::nullopt, false},  // above the high limit in force
        {std::nullopt, std::nullopt, 60, false},  // below the low limit in force
        {std::nullopt, -56, std::nullopt, false}, {std::nullopt, std::nullopt, 126, false},
        {8, std::nullopt, std::nullopt, false},
    };
    for (const auto& change : cases) {
        const auto result = apply(*sensor, change);
        EXPECT_EQ(result.failure, SettingsFailure::badLimits) << result.error;
        EXPECT_FALSE(result.error.empty());
    }
    EXPECT_EQ(sensor->scratchpad(), before);
}

// A bus that fails is a failure of the link, never a success, and nothing is copied.
TEST_F(SettingsTest, AFailingBusIsALinkFailureNeverASuccess) {
    auto sensor = addSensor("A1");
    line->bus.faults().silent = true;
    const auto result = apply(*sensor, {10, 0, 20, true});
    EXPECT_EQ(result.failure, SettingsFailure::link);
    EXPECT_NE(result.error.find(OneWireErrorText(OW_ERR_EXCHANGE)), std::string::npos) << result.error;
    EXPECT_EQ(sensor->copies(), 0u);
}

TEST(SettingsBytesTest, TheConfigurationByteAndSignedLimitsAreWhatTheDeviceReadsBack) {
    const struct {
        Settings settings;
        std::uint8_t th, tl, config;
    } cases[] = {
        {{9, -55, 125}, 0x7D, 0xC9, 0x1F},
        {{10, -1, 0}, 0x00, 0xFF, 0x3F},
        {{11, 20, 30}, 0x1E, 0x14, 0x5F},
        {{12, 70, 75}, 0x4B, 0x46, 0x7F},
    };
    for (const auto& c : cases) {
        const auto b = thermometer::settingsBytes(c.settings);
        EXPECT_EQ(b.th, c.th);
        EXPECT_EQ(b.tl, c.tl);
        EXPECT_EQ(b.config, c.config);
        thermometer::Scratchpad pad{};
        pad[2] = b.th;
        pad[3] = b.tl;
        pad[4] = b.config;
        EXPECT_EQ(thermometer::settingsOf(pad), c.settings);
    }
}

}  // namespace
}  // namespace zorvane::testing
