// The alarm round on the simulated bus: only the devices whose conversion passed a limit come back, each
// with its temperature and limits; nobody in alarm is an empty success; a bus that fails is never "no
// alarm".
#include "thermometer/alarms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "sim/ds18b20.h"
#include "tests/support/sim_fixture.h"

namespace zorvane::testing {
namespace {

class AlarmsTest : public SimBusTest {
  protected:
    void SetUp() override {
        SimBusTest::SetUp();
        id = static_cast<std::int32_t>(OneWireOpen("COM1", OW_ANY_PORT));
        ASSERT_NE(id, 0);
    }
    std::shared_ptr<sim::Ds18b20> addSensor(std::uint64_t serial, double celsius, int tl, int th) {
        auto sensor = std::make_shared<sim::Ds18b20>(sim::makeRom(serial));
        sensor->setTemperature(celsius);
        line->bus.attach(sensor);
        EXPECT_EQ(OneWireMatchWriteScratchpad(sensor->rom().data(), static_cast<std::uint8_t>(th),
                                              static_cast<std::uint8_t>(tl), 0x7F, id),
                  1);
        return sensor;
    }
    thermometer::AlarmRound round() {
        return thermometer::readAlarms(id, 3, [] { return std::int64_t{42'000}; });
    }
    std::int32_t id = 0;
};

TEST_F(AlarmsTest, OnlyTheDevicesPastALimitAreListedWithTemperatureAndLimits) {
    auto cold = addSensor(1, -12.5, -10, 30);
    auto fine = addSensor(2, 21.0, -10, 30);
    auto hot = addSensor(3, 31.25, -10, 30);
    auto edge = addSensor(4, 30.0, 0, 30);  // whole degrees at TH are an alarm
    const auto r = round();
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 3u);
    for (const auto& row : r.rows) {
        EXPECT_NE(row.reading.rom, fine->rom());
        EXPECT_TRUE(row.reading.ok()) << row.reading.error;
        EXPECT_TRUE(row.limitsKnown);
        EXPECT_EQ(row.reading.timeMs, 42'000);
    }
    const auto rowOf = [&](const sim::Ds18b20& s) {
        return *std::find_if(r.rows.begin(), r.rows.end(),
                             [&](const auto& row) { return row.reading.rom == s.rom(); });
    };
    EXPECT_EQ(rowOf(*cold).reading.celsius(), -12.5);
    EXPECT_EQ(rowOf(*cold).limits.alarmLow, -10);
    EXPECT_EQ(rowOf(*hot).reading.celsius(), 31.25);
    EXPECT_EQ(rowOf(*hot).limits.alarmHigh, 30);
    EXPECT_EQ(rowOf(*edge).limits.alarmLow, 0);
}

TEST_F(AlarmsTest, NobodyInAlarmIsAnEmptySuccess) {
    addSensor(1, 20.0, 10, 30);
    addSensor(2, 25.0, 10, 30);
    const auto r = round();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.rows.empty());
}

TEST_F(AlarmsTest, AFailingBusIsAnErrorNeverAnEmptyList) {
    const struct {
        const char* what;
        std::function<void(platform::sim::SimLine&)> apply;
    } cases[] = {
        {"no device", [](platform::sim::SimLine& l) { l.bus.detachAll(); }},
        {"silent adapter", [](platform::sim::SimLine& l) { l.bus.faults().silent = true; }},
        {"bus held low", [](platform::sim::SimLine& l) { l.bus.faults().holdLow = true; }},
    };
    for (const auto& c : cases) {
        SetUp();
        addSensor(1, 40.0, 10, 30);
        c.apply(*line);
        const auto r = round();
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_FALSE(r.error.empty()) << c.what;
        EXPECT_TRUE(r.rows.empty()) << c.what;
    }
}

// A sensor whose conversion never ends holds the read slot low: the round ends at the bound with an error.
TEST_F(AlarmsTest, AConversionThatNeverEndsIsNamed) {
    auto sensor = addSensor(1, 40.0, 10, 30);
    sensor->setConversionNs12Bits(5'000'000'000);
    const auto r = round();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("Преобразование не закончилось"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace zorvane::testing
