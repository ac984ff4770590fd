// What zorvaned is told by its configuration file: the adapters it reads, the names and limits of sensors,
// where it listens, where it keeps the history and how alarms behave. Filled by loadConfig(); a table a
// later part of the service needs is one more member here and one more reader there.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/service/mqtt_config.h"
#include "tools/service/service_paths.h"

namespace zorvane::service {

struct AdapterConfig {
    std::string port;            // as the link opens it; also the `adapter` label everywhere
    std::uint64_t periodUs = 0;  // between round starts
    double periodSeconds = 0;    // as written
    std::optional<std::string> id = std::nullopt;  // a stable name for alert rules (the metrics' `id`)

    bool operator==(const AdapterConfig&) const = default;
};

struct SensorConfig {
    std::optional<std::string> name;
    std::optional<double> low;                          // alarm below, °C
    std::optional<double> high;                         // alarm above, °C
    std::optional<double> delaySeconds = std::nullopt;  // in place of [alarm] delay
    std::optional<std::string> adapter = std::nullopt;  // the port it is on, one of the adapters' `port`
    // The place it measures, kept across probes: letters, digits, _.
    std::optional<std::string> id = std::nullopt;
    std::size_t order = 0;  // its place among the sensors in the file, from 0: the page shows them so
    std::optional<int> displayPrecision =
        std::nullopt;  // decimals Home Assistant shows; none: from the resolution

    bool operator==(const SensorConfig&) const = default;
};

struct HttpConfig {
    std::string host = "127.0.0.1";  // only loopback unless the file says otherwise
    std::uint16_t port = 9726;
    std::optional<std::string> publicUrl{};  // where people open the page, for Home Assistant's device link

    bool operator==(const HttpConfig&) const = default;
};

struct HistoryConfig {
    std::string path = defaultHistoryPath();
    int retentionDays = 90;         // each reading
    int minuteRetentionDays = 365;  // the rollups per minute
    int hourRetentionDays = 0;      // the rollups per hour; 0: for ever

    bool operator==(const HistoryConfig&) const = default;
};

struct AlarmConfig {
    int missingAfter = 3;              // rounds without a reading while the adapter is open
    double hysteresis = 0.5;           // °C
    double delaySeconds = 0;           // a limit passed this long before its alarm goes on
    double startupGraceSeconds = 60;   // after the start, no missing alarm starts
    std::vector<std::string> command;  // argv, run without a shell; empty: none

    bool operator==(const AlarmConfig&) const = default;
};

struct ServiceConfig {
    std::string file;                             // the file it was read from
    std::string sha256;                           // of the file's bytes: the version in force
    std::vector<AdapterConfig> adapters;          // at least one
    std::map<std::string, SensorConfig> sensors;  // by ROM code, 16 upper-case hex digits
    HttpConfig http;
    HistoryConfig history;
    AlarmConfig alarm;
    std::optional<MqttConfig> mqtt;       // none without an [mqtt] table: MQTT off
    std::optional<std::string> language;  // [service] language: "ru" or "en"; none: the environment's

    // The configured sensor for `rom`, or null.
    const SensorConfig* sensor(const std::string& rom) const {
        const auto it = sensors.find(rom);
        return it == sensors.end() ? nullptr : &it->second;
    }
};

}  // namespace zorvane::service
