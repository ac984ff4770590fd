// The MQTT payloads against golden JSON: a sensor's state (a reading and a failed read), its alarm state
// and its adapter's, the discovery configs (each held against Home Assistant's schema rules), the entity
// ids and display precision they give, and what recognises and removes an earlier run's configs.
#include "tools/service/mqtt_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "common/iso_time.h"
#include "tests/service/golden_json.h"
#include "tests/service/home_assistant_schema.h"
#include "zorvane_version.h"

namespace zorvane::service {
namespace {

using nlohmann::json;
using testing::goldenJson;
using testing::HaComponent;
using testing::homeAssistantProblems;

const MqttIdentity kKitchen{"zorvane/kitchen", "homeassistant", zorvane::kVersion, zorvane::kHomepage, {}};

SensorSnapshot fridge() {
    SensorSnapshot s;
    s.rom = "28FF4A1B2C3D0001";
    s.name = "Холодильник";
    s.adapter = "/dev/ttyUSB0";
    s.celsius = 21.5;
    s.status = "ok";
    s.timeMs = 1798211081250;  // 2026-12-25T15:04:41.250Z
    s.lastGoodCelsius = 21.5;
    s.lastGoodMs = s.timeMs;
    s.resolutionBits = 12;
    s.low = 0.0;
    s.high = 8.0;
    return s;
}

HaComponent componentOf(const std::string& topic) {
    return topic.find("/binary_sensor/") != std::string::npos ? HaComponent::binarySensor
                                                              : HaComponent::sensor;
}

TEST(MqttMessages, StateOfAReadingAndOfAFailedReadNeverANumber) {
    auto s = fridge();
    auto m = stateMessage(kKitchen, s);
    EXPECT_EQ(m.topic, "zorvane/kitchen/28FF4A1B2C3D0001/state");
    EXPECT_FALSE(m.retained);
    EXPECT_EQ(m.payload,
              R"({"celsius":21.5,"status":"ok","time":"2026-12-25T15:04:41.250Z","last_good":21.5,)"
              R"("last_good_time":"2026-12-25T15:04:41.250Z","read_errors":0})");

    s.celsius = -10.0625;
    EXPECT_EQ(json::parse(stateMessage(kKitchen, s).payload)["celsius"], -10.0625);

    // A failed read a minute later: no number, the reason, and the last good reading with its time.
    s.celsius.reset();
    s.status = "no_response";
    s.timeMs += 60'000;
    s.readErrors = 3;
    m = stateMessage(kKitchen, s);
    EXPECT_EQ(m.payload,
              R"({"celsius":null,"status":"no_response","time":"2026-12-25T15:05:41.250Z","last_good":21.5,)"
              R"("last_good_time":"2026-12-25T15:04:41.250Z","read_errors":3})");

    // Never read well: the last good reading is null too.
    s.lastGoodCelsius.reset();
    s.lastGoodMs.reset();
    const auto never = json::parse(stateMessage(kKitchen, s).payload);
    EXPECT_TRUE(never["last_good"].is_null());
    EXPECT_TRUE(never["last_good_time"].is_null());
}

TEST(MqttMessages, AlarmAndAdapterStatesAreRetained) {
    auto s = fridge();
    auto m = alarmMessage(kKitchen, s);
    EXPECT_EQ(m.topic, "zorvane/kitchen/28FF4A1B2C3D0001/alarm");
    EXPECT_TRUE(m.retained);
    EXPECT_EQ(m.payload, R"({"alarm":null})");
    s.alarm = "high";
    EXPECT_EQ(alarmMessage(kKitchen, s).payload, R"({"alarm":"high"})");

    m = adapterStatusMessage(kKitchen, "/dev/ttyUSB0", true);
    EXPECT_EQ(m.topic, "zorvane/kitchen/adapter/dev_ttyusb0/status");
    EXPECT_EQ(m.payload, "online");
    EXPECT_TRUE(m.retained);
    EXPECT_EQ(adapterStatusMessage(kKitchen, "/dev/ttyUSB0", false).payload, "offline");
}

TEST(MqttMessages, DiscoveryConfigsMatchTheGoldenFiles) {
    const auto messages = discoveryMessages(kKitchen, fridge(), 30);
    const struct {
        const char* topic;
        const char* golden;
    } expected[] = {
        {"homeassistant/sensor/zorvane_28FF4A1B2C3D0001/config", "sensor_config.json"},
        {"homeassistant/binary_sensor/zorvane_28FF4A1B2C3D0001_high/config", "alarm_high_config.json"},
        {"homeassistant/binary_sensor/zorvane_28FF4A1B2C3D0001_low/config", "alarm_low_config.json"},
        {"homeassistant/binary_sensor/zorvane_28FF4A1B2C3D0001_missing/config", "alarm_missing_config.json"},
        {"homeassistant/sensor/zorvane_28FF4A1B2C3D0001_read_status/config", "read_status_config.json"},
        {"homeassistant/sensor/zorvane_28FF4A1B2C3D0001_read_errors/config", "read_errors_config.json"},
    };
    ASSERT_EQ(messages.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].golden);
        EXPECT_EQ(messages[i].topic, expected[i].topic);
        EXPECT_TRUE(messages[i].retained);
        EXPECT_EQ(json::parse(messages[i].payload), goldenJson(expected[i].golden));
    }
    const auto adapter = adapterDiscoveryMessage(kKitchen, "/dev/ttyUSB0");
    EXPECT_EQ(adapter.topic, "homeassistant/binary_sensor/zorvane_kitchen_adapter_dev_ttyusb0/config");
    EXPECT_TRUE(adapter.retained);
    EXPECT_EQ(json::parse(adapter.payload), goldenJson("adapter_config.json"));
}

// Every config of every shape of sensor, adapter and instance, against Home Assistant's schema rules.
TEST(MqttMessages, EveryConfigPassesHomeAssistantsSchemaRules) {
    auto unnamed = fridge();
    unnamed.name.reset();
    unnamed.low.reset();
    unnamed.high.reset();
    auto unplaced = fridge();  // configured, on no bus yet: no adapter, resolution unknown
    unplaced.adapter.clear();
    unplaced.resolutionBits = 0;
    unplaced.celsius.reset();
    unplaced.status = "no_response";
    auto precise = fridge();
    precise.displayPrecision = 0;
    auto foreign = fridge();
    foreign.name = "冷凍庫 ❄";
    MqttIdentity linked = kKitchen;
    linked.configurationUrl = "https://zorvane.example.org:8443/page";
    MqttIdentity dotted{"site/kitchen.lan", "ha", "1.0.0", "", {}};

    for (const auto& identity : {kKitchen, linked, dotted}) {
        for (const auto& sensor : {fridge(), unnamed, unplaced, precise, foreign}) {
            for (const auto& m : discoveryMessages(identity, sensor, 30)) {
                if (m.payload.empty()) continue;
                SCOPED_TRACE(m.topic + " " + m.payload);
                EXPECT_EQ(homeAssistantProblems(componentOf(m.topic), json::parse(m.payload)),
                          std::vector<std::string>{});
            }
        }
        for (const char* port :
             {"/dev/ttyUSB0", "COM3", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}) {
            const auto m = adapterDiscoveryMessage(identity, port);
            SCOPED_TRACE(m.topic + " " + m.payload);
            EXPECT_EQ(homeAssistantProblems(HaComponent::binarySensor, json::parse(m.payload)),
                      std::vector<std::string>{});
            // Home Assistant's discovery topic takes letters, digits, "_" and "-" as its object id.
            const std::string id = m.topic.substr(m.topic.find("/binary_sensor/") + 15);
            EXPECT_TRUE(std::regex_match(id, std::regex("[a-zA-Z0-9_-]+/config"))) << id;
        }
    }
}

// The rules are worth their table only if they catch what Home Assistant refuses.
TEST(MqttMessages, TheSchemaRulesCatchWhatHomeAssistantRefuses) {
    const json good = goldenJson("sensor_config.json");
    const struct {
        const char* fault;
        std::function<void(json&)> make;
        const char* problem;
    } cases[] = {
        {"the deprecated object_id", [](json& c) { c["object_id"] = "zorvane_x"; }, "object_id"},
        {"a misspelt key", [](json& c) { c["state_topik"] = "x"; }, "state_topik"},
        {"no state topic", [](json& c) { c.erase("state_topic"); }, "state_topic: required"},
        {"options without enum", [](json& c) { c["options"] = {"a"}; }, "options"},
        {"a unit not a temperature's", [](json& c) { c["unit_of_measurement"] = "C"; },
         "unit_of_measurement"},
        {"an entity id of another domain", [](json& c) { c["default_entity_id"] = "binary_sensor.x"; },
         "default_entity_id"},
        {"an entity id with a capital", [](json& c) { c["default_entity_id"] = "sensor.Zorvane"; },
         "default_entity_id"},
        {"a config category", [](json& c) { c["entity_category"] = "config"; }, "entity_category"},
        {"an unknown availability mode", [](json& c) { c["availability_mode"] = "both"; },
         "availability_mode"},
        {"an origin without its name", [](json& c) { c["origin"].erase("name"); }, "origin"},
        {"a device key that is none", [](json& c) { c["device"]["model_name"] = "x"; }, "device"},
        {"a configuration_url that is no URL",
         [](json& c) { c["device"]["configuration_url"] = "zorvane.lan"; }, "configuration_url"},
        {"a negative precision", [](json& c) { c["suggested_display_precision"] = -1; },
         "suggested_display_precision"},
    };
    EXPECT_EQ(homeAssistantProblems(HaComponent::sensor, good), std::vector<std::string>{});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        json config = good;
        c.make(config);
        const auto problems = homeAssistantProblems(HaComponent::sensor, config);
        ASSERT_FALSE(problems.empty());
        EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    }
    json status = goldenJson("read_status_config.json");
    status.erase("options");
    EXPECT_FALSE(homeAssistantProblems(HaComponent::sensor, status).empty());  // an enum needs its options
    json adapter = goldenJson("adapter_config.json");
    adapter["device_class"] = "temperature";
    EXPECT_FALSE(homeAssistantProblems(HaComponent::binarySensor, adapter).empty());
}

TEST(MqttMessages, EntityIdsFollowTheNameAsHomeAssistantSlugsItElseTheCode) {
    const struct {
        std::optional<std::string> name;
        const char* entityId;
    } cases[] = {
        {"Морозильник 1", "sensor.zorvane_morozilnik_1"},   {"Freezer 1", "sensor.zorvane_freezer_1"},
        {"Ёлочный склад", "sensor.zorvane_elochnyi_sklad"}, {"Подъезд №2", "sensor.zorvane_podezd_no2"},
        {"冷凍庫", "sensor.zorvane_28ff4a1b2c3d0001"},  // no slug known here: the code
        {"!!!", "sensor.zorvane_28ff4a1b2c3d0001"},         {std::nullopt, "sensor.zorvane_28ff4a1b2c3d0001"},
    };
    for (const auto& c : cases) {
        auto s = fridge();
        s.name = c.name;
        const auto messages = discoveryMessages(kKitchen, s, 30);
        const std::string stem = std::string(c.entityId).substr(7);
        EXPECT_EQ(json::parse(messages[0].payload)["default_entity_id"], c.entityId) << c.entityId;
        EXPECT_EQ(json::parse(messages[1].payload)["default_entity_id"], "binary_sensor." + stem + "_high");
        EXPECT_EQ(json::parse(messages[4].payload)["default_entity_id"], "sensor." + stem + "_read_status");
        EXPECT_EQ(json::parse(messages[5].payload)["default_entity_id"], "sensor." + stem + "_read_errors");
        for (const auto& m : messages)
            if (!m.payload.empty()) {
                EXPECT_FALSE(json::parse(m.payload).contains("object_id")) << m.topic;
            }
    }
}

TEST(MqttMessages, DisplayPrecisionFollowsTheResolutionUnlessConfigured) {
    const struct {
        int bits;
        std::optional<int> configured;
        std::optional<int> precision;
    } cases[] = {
        {9, {}, 1},   // 0.5 °C
        {10, {}, 1},  // 0.25 °C
        {11, {}, 1},  // 0.125 °C
        {12, {}, 2},  // 0.0625 °C: one decimal would show 0.0625 and 0.125 alike
        {0, {}, {}},  // not read yet: Home Assistant's own default
        {12, 0, 0},  {0, 3, 3},
    };
    for (const auto& c : cases) {
        auto s = fridge();
        s.resolutionBits = c.bits;
        s.displayPrecision = c.configured;
        const auto config = json::parse(discoveryMessages(kKitchen, s, 30)[0].payload);
        SCOPED_TRACE(c.bits);
        if (c.precision)
            EXPECT_EQ(config.value("suggested_display_precision", -1), *c.precision);
        else
            EXPECT_FALSE(config.contains("suggested_display_precision"));
    }
}

TEST(MqttMessages, TheTemperatureIsAvailableWithItsAdapterTheOthersWithTheServiceAlone) {
    auto s = fridge();
    const auto messages = discoveryMessages(kKitchen, s, 30);
    EXPECT_EQ(json::parse(messages[0].payload)["availability"].size(), 2u);
    EXPECT_EQ(json::parse(messages[0].payload)["availability_mode"], "all");
    for (std::size_t i = 1; i < messages.size(); ++i)
        EXPECT_EQ(json::parse(messages[i].payload)["availability"],
                  json::parse(R"([{"topic":"zorvane/kitchen/status"}])"))
            << messages[i].topic;
    s.adapter.clear();  // on no bus yet: no adapter to follow
    const auto unplaced = json::parse(discoveryMessages(kKitchen, s, 30)[0].payload);
    EXPECT_EQ(unplaced["availability"].size(), 1u);
    EXPECT_FALSE(unplaced.contains("availability_mode"));
}

TEST(MqttMessages, ThePublicUrlIsTheDevicesLink) {
    MqttIdentity linked = kKitchen;
    linked.configurationUrl = "http://zorvane.lan:9726/";
    for (const auto& identity : {kKitchen, linked}) {
        const auto device = json::parse(discoveryMessages(identity, fridge(), 30)[0].payload)["device"];
        EXPECT_EQ(device.contains("configuration_url"), identity.configurationUrl.has_value());
        if (identity.configurationUrl) {
            EXPECT_EQ(device["configuration_url"], *identity.configurationUrl);
        }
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
    EXPECT_EQ(json::parse(messages[4].payload)["name"], "28FF4A1B2C3D0001: состояние чтения");
}

TEST(MqttMessages, AnnouncedEntityRecognisesOnlyThisInstancesConfigs) {
    using Kind = AnnouncedEntity::Kind;
    for (const auto& m : discoveryMessages(kKitchen, fridge(), 30)) {
        if (!m.payload.empty()) {
            EXPECT_EQ(announcedEntity(kKitchen, m.payload),
                      (AnnouncedEntity{Kind::sensor, "28FF4A1B2C3D0001"}))
                << m.topic;
        }
    }
    const auto adapter = adapterDiscoveryMessage(kKitchen, "/dev/ttyUSB0");
    EXPECT_EQ(announcedEntity(kKitchen, adapter.payload), (AnnouncedEntity{Kind::adapter, "dev_ttyusb0"}));

    const auto ours = discoveryMessages(kKitchen, fridge(), 30);
    const MqttIdentity cellar{"zorvane/cellar", "homeassistant", zorvane::kVersion, "", {}};
    EXPECT_EQ(announcedEntity(cellar, ours[0].payload), std::nullopt);  // another host's device
    const struct {
        const char* stateTopic;
    } moved[] = {{"elsewhere/28FF4A1B2C3D0001/state"}, {"zorvane/kitchen/28ff4a1b2c3d0001/state"},
                 {"zorvane/kitchen/adapter//status"},  {"zorvane/kitchen//state"},
                 {"zorvane/kitchen/fridge-1/state"},   {"zorvane/kitchen/status"}};
    for (const auto& m : moved) {
        auto config = json::parse(ours[0].payload);
        config["state_topic"] = m.stateTopic;
        EXPECT_EQ(announcedEntity(kKitchen, config.dump()), std::nullopt) << m.stateTopic;
    }
    for (const char* junk : {"", "not json", "[]", R"({"device":{"identifiers":["zorvane_kitchen"]}})"})
        EXPECT_EQ(announcedEntity(kKitchen, junk), std::nullopt) << junk;
}

// A probe swapped under the same `id` is the same place: every topic, unique_id and entity id stays, and
// the probe's code shows as an attribute. Without an `id` they are the code's, as they always were.
TEST(MqttMessages, ASensorsIdKeysItsTopicsAndEntitiesAcrossProbes) {
    auto before = fridge();
    before.id = "fridge_1";
    auto after = before;
    after.rom = "28FF4A1B2C3D0002";
    const auto a = discoveryMessages(kKitchen, before, 30);
    const auto b = discoveryMessages(kKitchen, after, 30);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].topic, b[i].topic);
        EXPECT_EQ(a[i].payload, b[i].payload) << a[i].topic;
        EXPECT_EQ(a[i].topic.find("28FF"), std::string::npos) << a[i].topic;
    }
    const auto temperature = json::parse(a[0].payload);
    EXPECT_EQ(temperature["unique_id"], "zorvane_fridge_1");
    EXPECT_EQ(temperature["state_topic"], "zorvane/kitchen/fridge_1/state");
    EXPECT_NE(temperature["json_attributes_template"].get<std::string>().find("'rom': value_json.rom"),
              std::string::npos);
    EXPECT_EQ(json::parse(a[1].payload)["state_topic"], "zorvane/kitchen/fridge_1/alarm");
    EXPECT_EQ(announcedEntity(kKitchen, a[0].payload),
              (AnnouncedEntity{AnnouncedEntity::Kind::sensor, "fridge_1"}));

    const auto state = stateMessage(kKitchen, after);
    EXPECT_EQ(state.topic, "zorvane/kitchen/fridge_1/state");
    EXPECT_EQ(json::parse(state.payload)["rom"], "28FF4A1B2C3D0002");
    EXPECT_EQ(alarmMessage(kKitchen, after).topic, "zorvane/kitchen/fridge_1/alarm");

    // Unnamed, the place's id names it.
    after.name.reset();
    const auto unnamed = json::parse(discoveryMessages(kKitchen, after, 30)[0].payload);
    EXPECT_EQ(unnamed["name"], "fridge_1");
    EXPECT_EQ(unnamed["default_entity_id"], "sensor.zorvane_fridge_1");

    EXPECT_FALSE(json::parse(stateMessage(kKitchen, fridge()).payload).contains("rom"));
}

TEST(MqttMessages, RemovalEmptiesTheConfigThenTheRetainedTopicsItListenedTo) {
    using Kind = AnnouncedEntity::Kind;
    const auto config = configRemoval("homeassistant/sensor/zorvane_28FF4A1B2C3D0001/config");
    EXPECT_TRUE(config.retained && config.payload.empty());
    const auto sensor = retainedTopicRemovals(kKitchen, {Kind::sensor, "28FF4A1B2C3D0001"});
    ASSERT_EQ(sensor.size(), 1u);
    EXPECT_EQ(sensor[0].topic, "zorvane/kitchen/28FF4A1B2C3D0001/alarm");
    const auto adapter = retainedTopicRemovals(kKitchen, {Kind::adapter, "dev_ttyusb0"});
    ASSERT_EQ(adapter.size(), 1u);
    EXPECT_EQ(adapter[0].topic, "zorvane/kitchen/adapter/dev_ttyusb0/status");
    for (const auto& m : {sensor[0], adapter[0]}) EXPECT_TRUE(m.retained && m.payload.empty());
}

TEST(MqttMessages, AdapterIdIsThePortAsOneTopicLevel) {
    const struct {
        const char* port;
        const char* id;
    } cases[] = {
        {"/dev/ttyUSB0", "dev_ttyusb0"},
        {"COM3", "com3"},
        {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "dev_serial_by_id_usb_ftdi_ft232r_if00_port0"},
        {"/dev/pts/4", "dev_pts_4"},
    };
    for (const auto& c : cases) EXPECT_EQ(adapterId(c.port), c.id) << c.port;
    // A port the slug cannot spell is named by a hash of it: steady, and one level.
    const std::string odd = adapterId("/dev/端口");
    EXPECT_EQ(odd, adapterId("/dev/端口"));
    EXPECT_TRUE(std::regex_match(odd, std::regex("[0-9a-f]{16}"))) << odd;
}

TEST(MqttMessages, DeviceIsTheBaseTopicsLastLevel) {
    EXPECT_EQ((MqttIdentity{"zorvane/kitchen", "", "", "", {}}.deviceName()), "kitchen");
    EXPECT_EQ((MqttIdentity{"site/a/boiler", "", "", "", {}}.deviceName()), "boiler");
    EXPECT_EQ((MqttIdentity{"plain", "", "", "", {}}.deviceName()), "plain");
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
