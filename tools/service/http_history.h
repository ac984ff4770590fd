// /api/history and /api/alarms: their parameters read and checked, and the one place the HTTP side reads the
// history file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace zorvane::service {

struct HistoryQuery {
    std::string rom;                   // as the service writes it: 16 hex digits, upper case
    std::optional<std::string> place;  // the sensor's `id`: its history whatever its probe
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    std::size_t points = 0;
    bool csv = false;     // /api/history.csv: the same points as CSV rows
    bool alarms = false;  // /api/alarms: the newest `points` alarm events in the range, no sensor
};

struct HttpAnswer {
    unsigned status = 200;
    std::string body;
    const char* contentType = "application/json; charset=utf-8";
};

// The query a request's parameters ask (`parameter` gives one by name, none when absent), or the Russian
// reason it is refused. The ROM is read as the configuration reads it (either case, its CRC checked); the
// range defaults to the 24 hours before `nowMs` (or before `to`), the points to 1000.
// A sensor is named by `rom` or by `id` (its place); the other is filled in from what the service knows.
std::variant<HistoryQuery, std::string> historyQueryOf(
    const std::function<std::optional<std::string>(const char*)>& parameter, std::int64_t nowMs);
// /api/alarms: from and to as above (the last 24 hours by default), `limit` events at most (1000 by
// default, up to 10000).
std::variant<HistoryQuery, std::string> alarmsQueryOf(
    const std::function<std::optional<std::string>(const char*)>& parameter, std::int64_t nowMs);

// The answer from the file at `path`: 200 with the points (JSON, or CSV with a header and a row a point,
// a failed read's value empty), 503 with why the file cannot be read (JSON).
HttpAnswer readHistory(const std::string& path, const HistoryQuery& query);

}  // namespace zorvane::service
