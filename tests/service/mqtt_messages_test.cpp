// The MQTT payloads against golden JSON: a sensor's state (a reading and a failed read), its alarm state,
// the discovery configs, and what recognises and removes an earlier run's configs.
#include "tools/service/mqtt_messages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/iso_time.h"
#include "tests/service/golden_json.h"
#include "zorvane_version.h"

namespace zorvane::service {
namespace {

using nlohmann::json;
using testing::goldenJson;

const MqttIdentity kKitchen{"zorvane/kitchen", "homeassistant", zorvane::kVersion};

SensorSnapshot fridge() {
    SensorSnapshot s;
    s.rom = "28FF4A1B2C3D0001";
    s.name = "Холодильник";
    s.adapter = "/dev/ttyUSB0";
    s.celsius = 21.5;
    s.status = "ok";
    s.timeMs = 1798211081250;  // 2026-12-25T15:04:41.250Z
    s.low = 0.0;
    s.high = 8.0;
    return s;
}

TEST(MqttMessages, StateOfAReadingAndOfAFailedReadNeverANumber) {
    auto s = fridge();
    auto m = stateMessage(kKitchen, s);
    EXPECT_EQ(m.topic, "zorvane/kitchen/28FF4A1B2C3D0001/state");
    EXPECT_FALSE(m.retained);
    EXPECT_EQ(m.payload, R"({"celsius":21.5,"status":"ok","time":"2026-12-25T15:04:41.250Z"})");

    s.celsius = -10.0625;
    EXPECT_EQ(json::parse(stateMessage(kKitchen, s).payload)["celsius"], -10.0625);

    s.celsius.reset();
    s.status = "no_response";
    m = stateMessage(kKitchen, s);
    EXPECT_EQ(m.payload, R"({"celsius":null,"status":"no_response","time":"2026-12-25T15:04:41.250Z"})");
}

TEST(MqttMessages, AlarmStateIsRetainedAndNamesTheKindOrNull) {
    auto s = fridge();
    auto m = alarmMessage(kKitchen, s);
    EXPECT_EQ(m.topic, "zorvane/kitchen/28FF4A1B2C3D0001/alarm");
    EXPECT_TRUE(m.retained);
    EXPECT_EQ(m.payload, R"({"alarm":null})");
    s.alarm = "high";
    EXPECT_EQ(alarmMessage(kKitchen, s).payload, R"({"alarm":"high"})");
}

TEST(MqttMessages, DiscoveryConfigsMatchTheGoldenFiles) {
    const auto messages = discoveryMessages(kKitchen, fridge(), 30);
    ASSERT_EQ(messages.size(), 4u);
    const struct {
        const char* topic;
        const char* golden;
    } expected[] = {
        {"homeassistant/sensor/zorvane_28FF4A1B2C3D0001/config", "sensor_config.json"},
        {"homeassistant/binary_sensor/zorvane_28FF4A1B2C3D0001_high/config", "alarm_high_config.json"},
        {"homeassistant/binary_sensor/zorvane_28FF4A1B2C3D0001_low/config", "alarm_low_config.json"},
        {"homeassistant/binary_sensor/zorvane_28FF4A1B2C3D0001_missing/config", "alarm_missing_config.json"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].golden);
        EXPECT_EQ(messages[i].topic, expected[i].topic);
        EXPECT_TRUE(messages[i].retained);
        EXPECT_EQ(json::parse(messages[i].payload), goldenJson(expected[i].golden));
    }
}

TEST(MqttMessages, UnnamedSensorIsNamedByItsCodeAndAlarmWithoutItsLimitGetsAnEmptyConfig) {
    auto s = fridge();
    s.name.reset();
    s.high.reset();
    const auto messages = discoveryMessages(kKitchen, s, 30);
    EXPECT_EQ(json::parse(messages[0].payload)["name"], "28FF4A1B2C3D0001");
    EXPECT_EQ(messages[1].payload, "");  // high: no limit, so Home Assistant drops an old one
    EXPECT_TRUE(messages[1].retained);
    EXPECT_EQ(json::parse(messages[2].payload)["name"], "28FF4A1B2C3D0001: ниже предела");
    EXPECT_NE(messages[3].payload, "");  // missing applies to every sensor
}

TEST(MqttMessages, AnnouncedRomRecognisesOnlyThisInstancesConfigs) {
    const auto ours = discoveryMessages(kKitchen, fridge(), 30);
    for (const auto& m : ours) {
        if (!m.payload.empty()) {
            EXPECT_EQ(announcedRom(kKitchen, m.payload), "28FF4A1B2C3D0001") << m.topic;
        }
    }

    const MqttIdentity cellar{"zorvane/cellar", "homeassistant", zorvane::kVersion};
    EXPECT_EQ(announcedRom(cellar, ours[0].payload), std::nullopt);  // another host's device
    auto moved = json::parse(ours[0].payload);
    moved["state_topic"] = "elsewhere/28FF4A1B2C3D0001/state";
    EXPECT_EQ(announcedRom(kKitchen, moved.dump()), std::nullopt);
    for (const char* junk : {"", "not json", "[]", R"({"device":{"identifiers":["zorvane_kitchen"]}})"})
        EXPECT_EQ(announcedRom(kKitchen, junk), std::nullopt) << junk;

    const auto removal = removalMessages(kKitchen, ours[0].topic, "28FF4A1B2C3D0001");
    ASSERT_EQ(removal.size(), 2u);
    EXPECT_EQ(removal[0].topic, ours[0].topic);
    EXPECT_EQ(removal[1].topic, "zorvane/kitchen/28FF4A1B2C3D0001/alarm");
    for (const auto& m : removal) EXPECT_TRUE(m.retained && m.payload.empty());
}

TEST(MqttMessages, DeviceIsTheBaseTopicsLastLevel) {
    EXPECT_EQ((MqttIdentity{"zorvane/kitchen", "", ""}.deviceName()), "kitchen");
    EXPECT_EQ((MqttIdentity{"site/a/boiler", "", ""}.deviceName()), "boiler");
    EXPECT_EQ((MqttIdentity{"plain", "", ""}.deviceName()), "plain");
}

TEST(IsoTime, MillisecondsInUtc) {
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1798211081250, "2026-12-25T15:04:41.250Z"},
        {1798211081999, "2026-12-25T15:04:41.999Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(isoUtcMsText(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace zorvane::service
