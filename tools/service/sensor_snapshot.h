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
    std::string adapter;              // the port it is on, as configured: never empty (state_table.h)
    std::optional<double> celsius;    // none when the last read failed: a failure is never a number
    std::string status;               // "ok" or the failure's reason (failureReason)
    std::int64_t timeMs = 0;          // wall time of the last reading, good or failed
    std::optional<std::int64_t> lastGoodMs;
    std::optional<double> lastGoodCelsius;  // the last good reading's value, however old
    std::uint64_t readErrors = 0;           // failed reads since the service started
    int resolutionBits = 0;                 // 9..12 as the sensor last said; 0 before it said
    std::optional<std::string> alarm;       // "high", "low", "missing" or none
    std::optional<double> low, high;        // the configured limits
    std::optional<std::size_t> order;       // its place in the configuration; none when not configured
    std::optional<std::string> id;          // the place it measures, from the configuration (its `id`)
    std::optional<int> displayPrecision;    // the configured decimals for Home Assistant

    // What the history, the MQTT topics and the page's series are keyed by: the `id`, else the ROM code.
    const std::string& key() const { return id ? *id : rom; }
};

// An alarm's change of state, as the log, the command, the page and MQTT see it.
struct AlarmEvent {
    std::string rom;  // "" for an adapter's alarm
    std::optional<std::string> name;
    std::string kind;  // "high", "low", "missing", "adapter"
    bool on = false;
    std::optional<double> celsius;  // the reading that changed it; none for "missing" and "adapter"
    std::int64_t timeMs = 0;
    std::string adapter = {};                      // the sensor's adapter, or the adapter whose alarm it is
    std::optional<std::string> id = std::nullopt;  // the sensor's `id`, or the adapter's
};

// A sensor read on an adapter other than the one it stood under: it is on that adapter from then on.
struct SensorMove {
    std::string rom;
    std::optional<std::string> name;
    std::string from, to;  // ports
};

}  // namespace zorvane::service
