// Home Assistant's MQTT discovery schemas for sensor and binary_sensor, field by field, as rules a config
// payload is held against: the keys each component takes and their types, the availability, device and
// origin blocks (whose unknown keys Home Assistant refuses), and the rules across fields (options only
// with device class enum and without a unit or state class, a temperature's unit, an entity id of the
// component's domain, no object_id since 2026.4). A top-level key outside the schema is reported too:
// Home Assistant drops it without a word, so it can only be a mistake of ours.
#pragma once

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace zorvane::testing {

enum class HaComponent { sensor, binarySensor };

namespace ha_schema {

enum class Type { string, stringOrNull, nonNegativeInteger, stringList, availabilityList, object, topic };

struct Field {
    const char* key;
    Type type;
    bool sensor;
    bool binarySensor;
    bool required;
};

// The keys of the two schemas (the common entity keys, then each component's own).
inline constexpr Field kFields[] = {
    {"name", Type::stringOrNull, true, true, false},
    {"unique_id", Type::string, true, true, false},
    {"default_entity_id", Type::string, true, true, false},
    {"icon", Type::string, true, true, false},
    {"enabled_by_default", Type::string, true, true, false},
    {"entity_category", Type::string, true, true, false},
    {"device_class", Type::string, true, true, false},
    {"state_topic", Type::topic, true, true, true},
    {"value_template", Type::string, true, true, false},
    {"json_attributes_topic", Type::topic, true, true, false},
    {"json_attributes_template", Type::string, true, true, false},
    {"availability", Type::availabilityList, true, true, false},
    {"availability_topic", Type::topic, true, true, false},
    {"availability_mode", Type::string, true, true, false},
    {"payload_available", Type::string, true, true, false},
    {"payload_not_available", Type::string, true, true, false},
    {"expire_after", Type::nonNegativeInteger, true, true, false},
    {"force_update", Type::string, true, true, false},
    {"qos", Type::nonNegativeInteger, true, true, false},
    {"encoding", Type::string, true, true, false},
    {"device", Type::object, true, true, false},
    {"origin", Type::object, true, true, false},
    {"state_class", Type::string, true, false, false},
    {"unit_of_measurement", Type::string, true, false, false},
    {"suggested_display_precision", Type::nonNegativeInteger, true, false, false},
    {"options", Type::stringList, true, false, false},
    {"last_reset_value_template", Type::string, true, false, false},
    {"payload_on", Type::string, false, true, false},
    {"payload_off", Type::string, false, true, false},
    {"off_delay", Type::nonNegativeInteger, false, true, false},
};

inline const std::set<std::string> kSensorDeviceClasses = {"apparent_power",
                                                           "aqi",
                                                           "area",
                                                           "atmospheric_pressure",
                                                           "battery",
                                                           "blood_glucose_concentration",
                                                           "carbon_dioxide",
                                                           "carbon_monoxide",
                                                           "conductivity",
                                                           "current",
                                                           "data_rate",
                                                           "data_size",
                                                           "date",
                                                           "distance",
                                                           "duration",
                                                           "energy",
                                                           "energy_distance",
                                                           "energy_storage",
                                                           "enum",
                                                           "frequency",
                                                           "gas",
                                                           "humidity",
                                                           "illuminance",
                                                           "irradiance",
                                                           "moisture",
                                                           "monetary",
                                                           "nitrogen_dioxide",
                                                           "nitrogen_monoxide",
                                                           "nitrous_oxide",
                                                           "ozone",
                                                           "ph",
                                                           "pm1",
                                                           "pm10",
                                                           "pm25",
                                                           "power_factor",
                                                           "power",
                                                           "precipitation",
                                                           "precipitation_intensity",
                                                           "pressure",
                                                           "reactive_energy",
                                                           "reactive_power",
                                                           "signal_strength",
                                                           "sound_pressure",
                                                           "speed",
                                                           "sulphur_dioxide",
                                                           "temperature",
                                                           "timestamp",
                                                           "volatile_organic_compounds",
                                                           "volatile_organic_compounds_parts",
                                                           "voltage",
                                                           "volume",
                                                           "volume_flow_rate",
                                                           "volume_storage",
                                                           "water",
                                                           "weight",
                                                           "wind_direction",
                                                           "wind_speed"};
inline const std::set<std::string> kBinarySensorDeviceClasses = {"battery",
                                                                 "battery_charging",
                                                                 "carbon_monoxide",
                                                                 "cold",
                                                                 "connectivity",
                                                                 "door",
                                                                 "garage_door",
                                                                 "gas",
                                                                 "heat",
                                                                 "light",
                                                                 "lock",
                                                                 "moisture",
                                                                 "motion",
                                                                 "moving",
                                                                 "occupancy",
                                                                 "opening",
                                                                 "plug",
                                                                 "power",
                                                                 "presence",
                                                                 "problem",
                                                                 "running",
                                                                 "safety",
                                                                 "smoke",
                                                                 "sound",
                                                                 "tamper",
                                                                 "update",
                                                                 "vibration",
                                                                 "window"};
inline const std::set<std::string> kStateClasses = {"measurement", "measurement_angle", "total",
                                                    "total_increasing"};
inline const std::set<std::string> kTemperatureUnits = {"°C", "°F", "K"};
inline const std::set<std::string> kAvailabilityKeys = {"topic", "payload_available", "payload_not_available",
                                                        "value_template"};
inline const std::set<std::string> kDeviceKeys = {
    "identifiers",   "connections",       "name",           "model",
    "model_id",      "manufacturer",      "sw_version",     "hw_version",
    "serial_number", "configuration_url", "suggested_area", "via_device"};
inline const std::set<std::string> kOriginKeys = {"name", "sw_version", "support_url"};

inline bool isTopic(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const auto text = value.get<std::string>();
    return !text.empty() && text.find_first_of("+#") == std::string::npos &&
           text.find('\0') == std::string::npos;
}

// Home Assistant's configuration_url: http(s) with a host, or homeassistant://.
inline bool isConfigurationUrl(const nlohmann::json& value) {
    static const std::regex url(R"(^(https?://[^/\s?#@]+([/?#]\S*)?|homeassistant://\S+)$)",
                                std::regex::icase);
    return value.is_string() && std::regex_match(value.get<std::string>(), url);
}

inline bool hasType(const nlohmann::json& value, Type type) {
    switch (type) {
        case Type::string:
            return value.is_string() || value.is_boolean();
        case Type::stringOrNull:
            return value.is_string() || value.is_null();
        case Type::nonNegativeInteger:
            return value.is_number_unsigned() || (value.is_number_integer() && value >= 0);
        case Type::stringList:
            if (!value.is_array()) return false;
            for (const auto& item : value)
                if (!item.is_string()) return false;
            return true;
        case Type::availabilityList:
            return value.is_array();
        case Type::object:
            return value.is_object();
        case Type::topic:
            return isTopic(value);
    }
    return false;
}

}  // namespace ha_schema

// What Home Assistant would refuse in `config` (or drop without a word); empty when it takes it whole.
inline std::vector<std::string> homeAssistantProblems(HaComponent component, const nlohmann::json& config) {
    using namespace ha_schema;
    std::vector<std::string> problems;
    const auto problem = [&](const std::string& text) { problems.push_back(text); };
    if (!config.is_object()) return {"the config is no JSON object"};
    const bool sensor = component == HaComponent::sensor;
    const char* domain = sensor ? "sensor" : "binary_sensor";

    for (const auto& [key, value] : config.items()) {
        const Field* field = nullptr;
        for (const Field& f : kFields)
            if (key == f.key && (sensor ? f.sensor : f.binarySensor)) field = &f;
        if (key == "object_id") {
            problem("object_id: gone from Home Assistant 2026.4 (default_entity_id stands for it)");
        } else if (!field) {
            problem(key + ": not a key of the " + domain + " schema, dropped");
        } else if (!hasType(value, field->type)) {
            problem(key + ": wrong type " + value.dump());
        }
    }
    for (const Field& f : kFields)
        if (f.required && (sensor ? f.sensor : f.binarySensor) && !config.contains(f.key))
            problem(std::string(f.key) + ": required");

    const auto text = [&](const char* key) {
        return config.contains(key) && config[key].is_string() ? config[key].get<std::string>()
                                                               : std::string();
    };
    if (config.contains("device_class")) {
        const auto& classes = sensor ? kSensorDeviceClasses : kBinarySensorDeviceClasses;
        if (!classes.contains(text("device_class")))
            problem("device_class: not one of the " + std::string(domain) + "'s");
    }
    if (config.contains("state_class") && !kStateClasses.contains(text("state_class")))
        problem("state_class: not a state class");
    if (config.contains("entity_category") && text("entity_category") != "diagnostic")
        problem("entity_category: a " + std::string(domain) + " may only be diagnostic");
    if (config.contains("availability_mode") && text("availability_mode") != "all" &&
        text("availability_mode") != "any" && text("availability_mode") != "latest")
        problem("availability_mode: all, any or latest");
    if (config.contains("availability") && config.contains("availability_topic"))
        problem("availability: not together with availability_topic");
    if (config.contains("availability") && config["availability"].is_array()) {
        if (config["availability"].empty()) problem("availability: empty");
        for (const auto& entry : config["availability"]) {
            if (!entry.is_object() || !entry.contains("topic") || !isTopic(entry["topic"])) {
                problem("availability: each entry needs its topic");
                continue;
            }
            for (const auto& [key, value] : entry.items())
                if (!kAvailabilityKeys.contains(key)) problem("availability: unknown key " + key);
        }
    }
    if (config.contains("default_entity_id")) {
        // Home Assistant's valid entity id: domain "." object id, lower-case letters, digits and "_", no "_"
        // at either end of a part and never two in a row.
        const std::string id = text("default_entity_id");
        const auto dot = id.find('.');
        const std::string object = dot == std::string::npos ? "" : id.substr(dot + 1);
        const bool wellFormed = dot != std::string::npos && id.substr(0, dot) == domain && !object.empty() &&
                                std::regex_match(object, std::regex("[a-z0-9_]+")) && object.front() != '_' &&
                                object.back() != '_' && object.find("__") == std::string::npos;
        if (!wellFormed) problem("default_entity_id: not " + std::string(domain) + ".object_id");
    }
    if (sensor) {
        const bool isEnum = text("device_class") == "enum";
        if (config.contains("options")) {
            if (config["options"].empty()) problem("options: empty");
            if (!isEnum) problem("options: only with device_class enum");
            if (config.contains("state_class") || config.contains("unit_of_measurement"))
                problem("options: not together with state_class or unit_of_measurement");
        } else if (isEnum) {
            problem("device_class enum: needs its options");
        }
        if (text("device_class") == "temperature" && !kTemperatureUnits.contains(text("unit_of_measurement")))
            problem("unit_of_measurement: not a temperature's");
        // A precision makes Home Assistant expect a number; an enum's state is a word.
        if (config.contains("suggested_display_precision") && (isEnum || config.contains("options")))
            problem("suggested_display_precision: not for an enum");
    }
    if (config.contains("device") && config["device"].is_object()) {
        const auto& device = config["device"];
        for (const auto& [key, value] : device.items())
            if (!kDeviceKeys.contains(key)) problem("device: unknown key " + key);
        if (!device.contains("identifiers") && !device.contains("connections"))
            problem("device: needs identifiers or connections");
        if (device.contains("identifiers") && !hasType(device["identifiers"], Type::stringList))
            problem("device: identifiers must be strings");
        if (device.contains("configuration_url") && !isConfigurationUrl(device["configuration_url"]))
            problem("device: configuration_url is no URL");
    }
    if (config.contains("origin") && config["origin"].is_object()) {
        const auto& origin = config["origin"];
        for (const auto& [key, value] : origin.items())
            if (!kOriginKeys.contains(key)) problem("origin: unknown key " + key);
        if (!origin.contains("name") || !origin["name"].is_string()) problem("origin: needs its name");
        if (origin.contains("support_url") && !isConfigurationUrl(origin["support_url"]))
            problem("origin: support_url is no URL");
    }
    return problems;
}

}  // namespace zorvane::testing
