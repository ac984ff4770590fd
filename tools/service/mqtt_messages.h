// Every MQTT message zorvaned sends, as topic, payload and retain flag: a sensor's state, its alarm state,
// each adapter's state, the availability, and the Home Assistant discovery configs (per sensor its
// temperature, three alarms, its read status and its read errors; per adapter its connection). Plain
// functions over the snapshot, so the payloads are tested against golden JSON.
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
    std::string baseTopic;                          // "zorvane/HOSTNAME"
    std::string discoveryPrefix;                    // "homeassistant"; "" when discovery is off
    std::string version;                            // the program's, for the device and origin blocks
    std::string supportUrl;                         // the project's, for the origin block; "" leaves it out
    std::optional<std::string> configurationUrl{};  // [http] public_url: the device's link to the page
    // The device's name in Home Assistant: the base topic's last level, which is the host name by default,
    // so two instances with their own base topics are two devices.
    std::string deviceName() const;
};

inline constexpr const char* kOnline = "online";
inline constexpr const char* kOffline = "offline";

std::string statusTopic(const MqttIdentity& identity);  // BASE/status
// Home Assistant says "online" here when it starts; the configs are sent again then.
std::string homeAssistantStatusTopic(const MqttIdentity& identity);

// BASE/ROM/state, not retained: {"celsius": 21.5, "status": "ok", "time": "...", "last_good": 21.5,
// "last_good_time": "...", "read_errors": 0}; celsius null on a failed read, whose reason is the status;
// last_good and last_good_time null until a good reading.
MqttMessage stateMessage(const MqttIdentity& identity, const SensorSnapshot& sensor);
// BASE/ROM/alarm, retained: {"alarm": "high"} or {"alarm": null}.
MqttMessage alarmMessage(const MqttIdentity& identity, const SensorSnapshot& sensor);
// BASE/adapter/ID/status, retained: `online` while the port is open for the rounds, else `offline`.
MqttMessage adapterStatusMessage(const MqttIdentity& identity, const std::string& port, bool up);

// The six retained configs of one sensor: the temperature, the high, low and missing alarms, the read
// status and the read errors. An alarm without its limit configured gets an empty config, so one removed
// from the file goes away.
std::vector<MqttMessage> discoveryMessages(const MqttIdentity& identity, const SensorSnapshot& sensor,
                                           int expireAfterSeconds);
// The retained config of an adapter's connection, a diagnostic binary sensor.
MqttMessage adapterDiscoveryMessage(const MqttIdentity& identity, const std::string& port);

// The topics under which the broker keeps configs, subscribed to learn what an earlier run announced.
std::vector<std::string> discoveryFilters(const MqttIdentity& identity);

// What a retained config this instance sent (its device and base topic) announced: a sensor by its code
// or an adapter by its id.
struct AnnouncedEntity {
    enum class Kind { sensor, adapter } kind;
    std::string id;  // the ROM code, or the adapter's id (adapterId)
    bool operator==(const AnnouncedEntity&) const = default;
};
std::optional<AnnouncedEntity> announcedEntity(const MqttIdentity& identity, const std::string& payload);
// What takes away an entity that left: first its empty retained config on `configTopic`, then, once Home
// Assistant has let go of the entity, the empty retained topics it listened to (retainedTopicRemovals).
MqttMessage configRemoval(const std::string& configTopic);
std::vector<MqttMessage> retainedTopicRemovals(const MqttIdentity& identity, const AnnouncedEntity& entity);

// An adapter's port as one level of a topic and part of an entity id: "/dev/ttyUSB0" is "dev_ttyusb0".
std::string adapterId(const std::string& port);

}  // namespace zorvane::service
