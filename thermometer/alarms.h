// The thermometers in alarm: one conversion for the whole bus, then Alarm Search, which only devices whose
// last conversion gave whole degrees at or above TH or at or below TL answer, and one read of each of them
// for its temperature and its limits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "thermometer/reading.h"
#include "thermometer/settings.h"

namespace zorvane::thermometer {

struct AlarmRow {
    Reading reading;  // the temperature, or the failure in its place
    bool limitsKnown = false;
    Settings limits;  // TH and TL as its scratchpad said (with a good CRC)
};

struct AlarmRound {
    bool ok = false;             // the conversion and the search went through (no device in alarm is ok)
    std::string error;           // Russian, when not ok
    std::vector<AlarmRow> rows;  // in search order
};

// `retries`: further tries of a failed search pass or read. `wallClockMs` stamps the readings.
AlarmRound readAlarms(std::int32_t id, int retries, const std::function<std::int64_t()>& wallClockMs,
                      const std::function<bool()>& stopRequested = {});

}  // namespace zorvane::thermometer
