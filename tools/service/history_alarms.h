// The alarms' events in the history file (history_schema.h has the table): each change of state as it
// happened, and what they say at a start: which alarms were on when the service stopped, and where each
// sensor was last seen. Plain functions over an open database, called inside the store's transactions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/service/sensor_snapshot.h"

namespace SQLite {
class Database;
}

namespace zorvane::service {

// An event as stored, with the sensor's place when it has one.
struct StoredAlarmEvent {
    std::int64_t timeMs = 0;
    std::optional<std::string> rom;    // none for an adapter's alarm
    std::optional<std::string> place;  // the sensor's `id`
    std::optional<std::string> name;
    std::string adapter;
    std::string kind;
    bool on = false;
    std::optional<double> celsius;
};

// What the file says at a start.
struct AlarmRecall {
    // The alarms whose last event was `on`: a sensor's by its key (its place, else its ROM code) and kind,
    // an adapter's by its port.
    std::vector<std::pair<std::string, std::string>> sensorAlarmsOn;  // key, kind
    std::vector<std::string> adapterAlarmsOn;
    // The adapter each sensor was last seen on, by its key.
    std::map<std::string, std::string> adapterByKey;
};

// `sensor`: the sensors row of the event's sensor; none for an adapter's.
void insertAlarmEvent(SQLite::Database& db, const AlarmEvent& event, std::optional<std::int64_t> sensor);
// The newest `limit` events with from <= time <= to, in the order they happened.
std::vector<StoredAlarmEvent> readAlarmEvents(SQLite::Database& db, std::int64_t fromMs, std::int64_t toMs,
                                              std::size_t limit);
AlarmRecall recallAlarms(SQLite::Database& db);

}  // namespace zorvane::service
