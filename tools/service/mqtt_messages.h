// Every MQTT message zorvaned sends, as topic, payload and retain flag: a sensor's state, its alarm state,
// the availability, and the Home Assistant discovery configs (a temperature sensor and three alarm binary
// sensors per ROM code). Plain functions over the snapshot, so the payloads are tested against golden JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/service/sensor_snapshot.h"

namespace zorvane::service {

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// What all messages of one instance share.
struct MqttIdentity {
    std::string baseTopic;        // "zorvane/HOSTNAME"
    std::string discoveryPrefix;  // "homeassistant"; "" when discovery is off
    std::string version;          // the program's, for the device block
    // The device's name in Home Assistant: the base topic's last level, which is the host name by default,
    // so two instances with their own base topics are two devices.
    std::string deviceName() const;
};

inline constexpr const char* kOnline = "online";
inline constexpr const char* kOffline = "offline";

std::string statusTopic(const MqttIdentity& identity);  // BASE/status
// Home Assistant says "online" here when it starts; the configs are sent again then.
std::string homeAssistantStatusTopic(const MqttIdentity& identity);

// BASE/ROM/state, not retained: {"celsius": 21.5, "status": "ok", "time": "..."}; celsius null on a
// failed read, whose reason is the status.
MqttMessage stateMessage(const MqttIdentity& identity, const SensorSnapshot& sensor);
// BASE/ROM/alarm, retained: {"alarm": "high"} or {"alarm": null}.
MqttMessage alarmMessage(const MqttIdentity& identity, const SensorSnapshot& sensor);

// The four retained configs of one sensor: the temperature, then the high, low and missing alarms. An
// alarm without its limit configured gets an empty config, so one removed from the file goes away.
std::vector<MqttMessage> discoveryMessages(const MqttIdentity& identity, const SensorSnapshot& sensor,
                                           int expireAfterSeconds);

// The topics under which the broker keeps configs, subscribed to learn what an earlier run announced.
std::vector<std::string> discoveryFilters(const MqttIdentity& identity);
// The ROM code of a retained config this instance sent (its device and base topic), else none.
std::optional<std::string> announcedRom(const MqttIdentity& identity, const std::string& payload);
// What takes away a sensor that left the configuration and the bus: the empty retained config on
// `configTopic`, and the empty retained alarm state.
std::vector<MqttMessage> removalMessages(const MqttIdentity& identity, const std::string& configTopic,
                                         const std::string& rom);

}  // namespace zorvane::service
