// What the service knows of one sensor after the last round, as its outputs (HTTP, the page, metrics,
// MQTT) read it: copied out of the state table under its lock, so a reader never waits on the bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::service {

struct SensorSnapshot {
    std::string rom;                  // 16 hex digits, upper case, as zorvane-cli prints it
    std::optional<std::string> name;  // from the configuration
    std::string adapter;              // the port name as configured; "" for a configured sensor no bus
                                      // has shown yet, when there are several adapters
    std::optional<double> celsius;    // none when the last read failed: a failure is never a number
    std::string status;               // "ok" or the failure's reason (failureReason)
    std::int64_t timeMs = 0;          // wall time of the last reading, good or failed
    std::optional<std::int64_t> lastGoodMs;
    std::optional<std::string> alarm;  // "high", "low", "missing" or none
    std::optional<double> low, high;   // the configured limits
    std::optional<std::size_t> order;  // its place in the configuration; none when not configured
};

// An alarm's change of state, as the log, the command, the page and MQTT see it.
struct AlarmEvent {
    std::string rom;
    std::optional<std::string> name;
    std::string kind;  // "high", "low", "missing"
    bool on = false;
    std::optional<double> celsius;  // the reading that changed it; none for "missing"
    std::int64_t timeMs = 0;
};

}  // namespace zorvane::service
