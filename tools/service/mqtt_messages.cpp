// The payloads built with nlohmann's ordered JSON, so the keys come in the order people read them. Each
// entity's default_entity_id is its domain and "zorvane_" with the sensor's name as Home Assistant slugifies
// it (the code when the name has none), so the ids people see read as the names they gave.
#include "tools/service/mqtt_messages.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/iso_time.h"
#include "common/translate.h"
#include "thermometer/reading.h"
#include "tools/service/entity_slug.h"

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

constexpr const char* kAdapterLevel = "adapter";

// BASE/KEY/LEAF, KEY being the sensor's `id` where it has one (the place it measures, which a new probe
// keeps), else its ROM code.
std::string sensorTopic(const MqttIdentity& identity, const std::string& key, const char* leaf) {
    return identity.baseTopic + "/" + key + "/" + leaf;
}

std::string adapterStatusTopic(const MqttIdentity& identity, const std::string& id) {
    return identity.baseTopic + "/" + kAdapterLevel + "/" + id + "/status";
}

std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string deviceIdentifier(const MqttIdentity& identity) {
    return "zorvane_" + identity.deviceName();
}

// The device in entity ids and discovery topics, which take letters, digits and "_" only.
std::string deviceSlug(const MqttIdentity& identity) {
    return entitySlug(identity.deviceName()).value_or("zorvaned");
}

Json deviceBlock(const MqttIdentity& identity) {
    Json device{{"identifiers", Json::array({deviceIdentifier(identity)})},
                {"name", "Zorvane " + identity.deviceName()},
                {"model", "zorvaned"},
                {"manufacturer", "Zorvane"},
                {"sw_version", identity.version}};
    if (identity.configurationUrl) device["configuration_url"] = *identity.configurationUrl;
    return device;
}

Json originBlock(const MqttIdentity& identity) {
    Json origin{{"name", "zorvaned"}, {"sw_version", identity.version}};
    if (!identity.supportUrl.empty()) origin["support_url"] = identity.supportUrl;
    return origin;
}

Json serviceAvailability(const MqttIdentity& identity) {
    return Json::array({Json{{"topic", statusTopic(identity)}}});
}

std::string configTopic(const MqttIdentity& identity, const char* component, const std::string& id) {
    return identity.discoveryPrefix + "/" + component + "/" + id + "/config";
}

std::string displayName(const SensorSnapshot& sensor) {
    return sensor.name.value_or(sensor.key());
}

// "zorvane_" and the sensor's name as an entity id's object part, or its key in lower case.
std::string entityStem(const SensorSnapshot& sensor) {
    const auto slug = sensor.name ? entitySlug(*sensor.name) : std::nullopt;
    return "zorvane_" + slug.value_or(lower(sensor.key()));
}

// The fewest decimals that keep every step of the resolution apart: 0.5, 0.25 and 0.125 °C need one,
// 0.0625 °C two.
std::optional<int> displayPrecision(const SensorSnapshot& sensor) {
    if (sensor.displayPrecision) return sensor.displayPrecision;
    if (sensor.resolutionBits < 9 || sensor.resolutionBits > 12) return std::nullopt;
    int decimals = 0;
    for (double step = std::ldexp(1.0, 8 - sensor.resolutionBits); step < 1.0; step *= 10) ++decimals;
    return decimals;
}

Json timeOrNull(const std::optional<std::int64_t>& ms) {
    return ms ? Json(isoUtcMsText(*ms)) : Json(nullptr);
}

Json statusOptions() {
    Json options = Json::array({thermometer::failureReason(thermometer::Failure::none)});
    for (const auto failure : thermometer::kFailures) options.push_back(thermometer::failureReason(failure));
    return options;
}

bool isRomText(const std::string& text) {
    if (text.size() != 16) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// A ROM code, or an `id` as the configuration takes them: letters, digits and "_", and never what looks
// like a ROM code.
bool isSensorKeyText(const std::string& text) {
    if (isRomText(text)) return true;
    if (text.empty() || text.size() > 64) return false;
    bool hex = text.size() == 16;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!digit && !letter && c != '_') return false;
        hex = hex && (digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'));
    }
    return !hex;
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

std::string adapterId(const std::string& port) {
    if (auto slug = entitySlug(port)) return *std::move(slug);
    // A name outside the slug's letters: its FNV-1a hash names it as steadily.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : port) hash = (hash ^ c) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

MqttMessage stateMessage(const MqttIdentity& identity, const SensorSnapshot& sensor) {
    Json payload;
    payload["celsius"] = sensor.celsius ? Json(*sensor.celsius) : Json(nullptr);
    payload["status"] = sensor.status;
    payload["time"] = isoUtcMsText(sensor.timeMs);
    payload["last_good"] = sensor.lastGoodCelsius ? Json(*sensor.lastGoodCelsius) : Json(nullptr);
    payload["last_good_time"] = timeOrNull(sensor.lastGoodMs);
    payload["read_errors"] = sensor.readErrors;
    if (sensor.id) payload["rom"] = sensor.rom;  // the probe in place now
    return {sensorTopic(identity, sensor.key(), "state"), payload.dump(), false};
}

MqttMessage alarmMessage(const MqttIdentity& identity, const SensorSnapshot& sensor) {
    const Json payload{{"alarm", sensor.alarm ? Json(*sensor.alarm) : Json(nullptr)}};
    return {sensorTopic(identity, sensor.key(), "alarm"), payload.dump(), true};
}

MqttMessage adapterStatusMessage(const MqttIdentity& identity, const std::string& port, bool up) {
    return {adapterStatusTopic(identity, adapterId(port)), up ? kOnline : kOffline, true};
}

std::vector<MqttMessage> discoveryMessages(const MqttIdentity& identity, const SensorSnapshot& sensor,
                                           int expireAfterSeconds) {
    const std::string id = "zorvane_" + sensor.key();
    const std::string stem = entityStem(sensor);
    const std::string stateTopic = sensorTopic(identity, sensor.key(), "state");
    std::vector<MqttMessage> messages;

    // The temperature is there while the service and the sensor's adapter both are.
    Json availability = serviceAvailability(identity);
    if (!sensor.adapter.empty())
        availability.push_back(Json{{"topic", adapterStatusTopic(identity, adapterId(sensor.adapter))}});
    Json temperature{
        {"name", displayName(sensor)},           {"unique_id", id},
        {"default_entity_id", "sensor." + stem}, {"device_class", "temperature"},
        {"state_class", "measurement"},          {"unit_of_measurement", "°C"},
    };
    if (const auto precision = displayPrecision(sensor))
        temperature["suggested_display_precision"] = *precision;
    temperature["state_topic"] = stateTopic;
    temperature["value_template"] = "{{ value_json.celsius }}";
    temperature["json_attributes_topic"] = stateTopic;
    temperature["json_attributes_template"] =
        std::string(
            "{{ {'status': value_json.status, 'time': value_json.time, 'last_good': value_json.last_good, "
            "'last_good_time': value_json.last_good_time") +
        (sensor.id ? ", 'rom': value_json.rom" : "") + "} | tojson }}";
    temperature["availability"] = availability;
    if (availability.size() > 1) temperature["availability_mode"] = "all";
    temperature["expire_after"] = expireAfterSeconds;
    temperature["device"] = deviceBlock(identity);
    temperature["origin"] = originBlock(identity);
    messages.push_back({configTopic(identity, "sensor", id), temperature.dump(), true});

    // The alarms stay available while the adapter is away: that is when "missing" matters.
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
            {"default_entity_id", "binary_sensor." + stem + "_" + kind.kind},
            {"device_class", kind.deviceClass},
            {"state_topic", sensorTopic(identity, sensor.key(), "alarm")},
            {"value_template",
             std::string("{{ 'ON' if value_json.alarm == '") + kind.kind + "' else 'OFF' }}"},
            {"availability", serviceAvailability(identity)},
            {"device", deviceBlock(identity)},
            {"origin", originBlock(identity)},
        };
        messages.push_back({topic, alarm.dump(), true});
    }

    const Json status{
        {"name", displayName(sensor) + ": " + tr("состояние чтения")},
        {"unique_id", id + "_read_status"},
        {"default_entity_id", "sensor." + stem + "_read_status"},
        {"device_class", "enum"},
        {"options", statusOptions()},
        {"entity_category", "diagnostic"},
        {"state_topic", stateTopic},
        {"value_template", "{{ value_json.status }}"},
        {"availability", serviceAvailability(identity)},
        {"expire_after", expireAfterSeconds},
        {"device", deviceBlock(identity)},
        {"origin", originBlock(identity)},
    };
    messages.push_back({configTopic(identity, "sensor", id + "_read_status"), status.dump(), true});

    const Json errors{
        {"name", displayName(sensor) + ": " + tr("ошибки чтения")},
        {"unique_id", id + "_read_errors"},
        {"default_entity_id", "sensor." + stem + "_read_errors"},
        {"state_class", "total_increasing"},
        {"entity_category", "diagnostic"},
        {"state_topic", stateTopic},
        {"value_template", "{{ value_json.read_errors }}"},
        {"availability", serviceAvailability(identity)},
        {"expire_after", expireAfterSeconds},
        {"device", deviceBlock(identity)},
        {"origin", originBlock(identity)},
    };
    messages.push_back({configTopic(identity, "sensor", id + "_read_errors"), errors.dump(), true});
    return messages;
}

MqttMessage adapterDiscoveryMessage(const MqttIdentity& identity, const std::string& port) {
    const std::string id = "zorvane_" + deviceSlug(identity) + "_adapter_" + adapterId(port);
    const Json adapter{
        {"name", fill(tr("Адаптер {}"), {port})},
        {"unique_id", id},
        {"default_entity_id", "binary_sensor." + id},
        {"device_class", "connectivity"},
        {"entity_category", "diagnostic"},
        {"state_topic", adapterStatusTopic(identity, adapterId(port))},
        {"payload_on", kOnline},
        {"payload_off", kOffline},
        {"availability", serviceAvailability(identity)},
        {"device", deviceBlock(identity)},
        {"origin", originBlock(identity)},
    };
    return {configTopic(identity, "binary_sensor", id), adapter.dump(), true};
}

std::vector<std::string> discoveryFilters(const MqttIdentity& identity) {
    return {identity.discoveryPrefix + "/sensor/+/config",
            identity.discoveryPrefix + "/binary_sensor/+/config"};
}

std::optional<AnnouncedEntity> announcedEntity(const MqttIdentity& identity, const std::string& payload) {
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
    // BASE/KEY/state, BASE/KEY/alarm or BASE/adapter/ID/status.
    const std::string topic = stateTopic->get<std::string>();
    const std::string prefix = identity.baseTopic + "/";
    if (topic.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::vector<std::string> levels;
    for (std::size_t from = prefix.size();;) {
        const auto slash = topic.find('/', from);
        levels.push_back(topic.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    if (levels.size() == 3 && levels[0] == kAdapterLevel && !levels[1].empty() && levels[2] == "status")
        return AnnouncedEntity{AnnouncedEntity::Kind::adapter, levels[1]};
    if (levels.size() == 2 && isSensorKeyText(levels[0]))
        return AnnouncedEntity{AnnouncedEntity::Kind::sensor, levels[0]};
    return std::nullopt;
}

MqttMessage configRemoval(const std::string& configTopic) {
    return {configTopic, "", true};
}

std::vector<MqttMessage> retainedTopicRemovals(const MqttIdentity& identity, const AnnouncedEntity& entity) {
    if (entity.kind == AnnouncedEntity::Kind::adapter)
        return {{adapterStatusTopic(identity, entity.id), "", true}};
    return {{sensorTopic(identity, entity.id, "alarm"), "", true}};
}

}  // namespace zorvane::service
