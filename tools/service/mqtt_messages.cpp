// The payloads built with nlohmann's ordered JSON, so the keys come in the order people read them.
#include "tools/service/mqtt_messages.h"

#include <nlohmann/json.hpp>

#include "common/iso_time.h"
#include "common/translate.h"

namespace zorvane::service {
namespace {

using Json = nlohmann::ordered_json;

struct AlarmKind {
    const char* kind;                              // as the snapshot names it
    const char* deviceClass;                       // Home Assistant's binary sensor class
    const char* label;                             // after the sensor's name, translated
    std::optional<double> SensorSnapshot::*limit;  // none: always announced
};
const AlarmKind kAlarmKinds[] = {
    {"high", "heat", translatable("выше предела"), &SensorSnapshot::high},
    {"low", "cold", translatable("ниже предела"), &SensorSnapshot::low},
    {"missing", "problem", translatable("нет показаний"), nullptr},
};

std::string sensorTopic(const MqttIdentity& identity, const std::string& rom, const char* leaf) {
    return identity.baseTopic + "/" + rom + "/" + leaf;
}

std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string deviceIdentifier(const MqttIdentity& identity) {
    return "zorvane_" + identity.deviceName();
}

Json deviceBlock(const MqttIdentity& identity) {
    return Json{{"identifiers", Json::array({deviceIdentifier(identity)})},
                {"name", "Zorvane " + identity.deviceName()},
                {"model", "zorvaned"},
                {"manufacturer", "Zorvane"},
                {"sw_version", identity.version}};
}

Json availability(const MqttIdentity& identity) {
    return Json::array({Json{{"topic", statusTopic(identity)}}});
}

std::string configTopic(const MqttIdentity& identity, const char* component, const std::string& id) {
    return identity.discoveryPrefix + "/" + component + "/" + id + "/config";
}

std::string displayName(const SensorSnapshot& sensor) {
    return sensor.name.value_or(sensor.rom);
}

}  // namespace

std::string MqttIdentity::deviceName() const {
    const auto slash = baseTopic.rfind('/');
    return slash == std::string::npos ? baseTopic : baseTopic.substr(slash + 1);
}

std::string statusTopic(const MqttIdentity& identity) {
    return identity.baseTopic + "/status";
}

std::string homeAssistantStatusTopic(const MqttIdentity& identity) {
    return identity.discoveryPrefix + "/status";
}

MqttMessage stateMessage(const MqttIdentity& identity, const SensorSnapshot& sensor) {
    Json payload;
    payload["celsius"] = sensor.celsius ? Json(*sensor.celsius) : Json(nullptr);
    payload["status"] = sensor.status;
    payload["time"] = isoUtcMsText(sensor.timeMs);
    return {sensorTopic(identity, sensor.rom, "state"), payload.dump(), false};
}

MqttMessage alarmMessage(const MqttIdentity& identity, const SensorSnapshot& sensor) {
    const Json payload{{"alarm", sensor.alarm ? Json(*sensor.alarm) : Json(nullptr)}};
    return {sensorTopic(identity, sensor.rom, "alarm"), payload.dump(), true};
}

std::vector<MqttMessage> discoveryMessages(const MqttIdentity& identity, const SensorSnapshot& sensor,
                                           int expireAfterSeconds) {
    const std::string id = "zorvane_" + sensor.rom;
    std::vector<MqttMessage> messages;
    const Json temperature{
        {"name", displayName(sensor)},
        {"unique_id", id},
        {"object_id", lower(id)},
        {"device_class", "temperature"},
        {"state_class", "measurement"},
        {"unit_of_measurement", "°C"},
        {"state_topic", sensorTopic(identity, sensor.rom, "state")},
        {"value_template", "{{ value_json.celsius }}"},
        {"availability", availability(identity)},
        {"expire_after", expireAfterSeconds},
        {"device", deviceBlock(identity)},
    };
    messages.push_back({configTopic(identity, "sensor", id), temperature.dump(), true});

    for (const auto& kind : kAlarmKinds) {
        const std::string alarmId = id + "_" + kind.kind;
        const std::string topic = configTopic(identity, "binary_sensor", alarmId);
        if (kind.limit && !(sensor.*kind.limit)) {
            messages.push_back({topic, "", true});
            continue;
        }
        const Json alarm{
            {"name", displayName(sensor) + ": " + tr(kind.label)},
            {"unique_id", alarmId},
            {"object_id", lower(alarmId)},
            {"device_class", kind.deviceClass},
            {"state_topic", sensorTopic(identity, sensor.rom, "alarm")},
            {"value_template",
             std::string("{{ 'ON' if value_json.alarm == '") + kind.kind + "' else 'OFF' }}"},
            {"availability", availability(identity)},
            {"device", deviceBlock(identity)},
        };
        messages.push_back({topic, alarm.dump(), true});
    }
    return messages;
}

std::vector<std::string> discoveryFilters(const MqttIdentity& identity) {
    return {identity.discoveryPrefix + "/sensor/+/config",
            identity.discoveryPrefix + "/binary_sensor/+/config"};
}

std::optional<std::string> announcedRom(const MqttIdentity& identity, const std::string& payload) {
    const Json config = Json::parse(payload, nullptr, false);
    if (!config.is_object()) return std::nullopt;
    const auto device = config.find("device");
    const auto stateTopic = config.find("state_topic");
    if (device == config.end() || !device->is_object() || stateTopic == config.end() ||
        !stateTopic->is_string())
        return std::nullopt;
    const auto ids = device->find("identifiers");
    if (ids == device->end() || !ids->is_array() || ids->size() != 1 ||
        (*ids)[0] != deviceIdentifier(identity))
        return std::nullopt;
    // BASE/ROM/state or BASE/ROM/alarm: the ROM is the level after the base topic.
    const std::string topic = stateTopic->get<std::string>();
    const std::string prefix = identity.baseTopic + "/";
    if (topic.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string rest = topic.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    return rest.substr(0, slash);
}

std::vector<MqttMessage> removalMessages(const MqttIdentity& identity, const std::string& configTopic,
                                         const std::string& rom) {
    return {{configTopic, "", true}, {sensorTopic(identity, rom, "alarm"), "", true}};
}

}  // namespace zorvane::service
