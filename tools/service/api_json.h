// The JSON bodies of the read-only API: the sensors, a sensor's history, the health of the adapters and of
// the history. A failed read is `"celsius": null` with its reason in `status`, never a number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/service/history_alarms.h"
#include "tools/service/history_point.h"
#include "tools/service/history_writer.h"
#include "tools/service/sensor_snapshot.h"
#include "tools/service/state_table.h"

namespace zorvane::service {

std::string sensorsJson(const std::vector<SensorSnapshot>& sensors, std::int64_t nowMs);
// {"rom": R, "id": ID or null, "points": [...]}; R null when only the place was asked and is not known.
std::string historyJson(const std::string& rom, const std::vector<HistoryPoint>& points,
                        const std::optional<std::string>& place = std::nullopt);
// [{"time", "kind", "state", "rom", "id", "name", "adapter", "celsius"}, ...] in the order they happened.
std::string alarmsJson(const std::vector<StoredAlarmEvent>& events);
std::string healthJson(const std::vector<AdapterSnapshot>& adapters, const HistoryHealth& history,
                       const ConfigState& config);
// {"error": TEXT}
std::string errorJson(const std::string& text);

}  // namespace zorvane::service
