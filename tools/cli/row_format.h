// The rows the commands print, in each output format: an aligned table for people, CSV (RFC 4180, with
// a header line) and JSON Lines for programs. Every row is one whole line with its line end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "thermometer/alarms.h"
#include "thermometer/reading.h"
#include "thermometer/settings.h"
#include "tools/cli/rom_text.h"

namespace zorvane::cli {

using thermometer::Reading;

enum class Format { table, csv, json };

struct RowStyle {
    Format format = Format::table;
    bool fahrenheit = false;
    bool precise = false;  // times to the millisecond; else whole seconds
};

// A device as `list` shows it.
struct DeviceInfo {
    Rom rom{};
    std::optional<bool> parasite;   // unknown when the device could not be asked
    std::optional<int> resolution;  // 9..12 bits, thermometers only
    std::string error;              // empty when everything the family has was read
};

// The header line of readings (empty for JSON, which has none).
std::string readingHeader(const RowStyle& style);
// The row of `reading`, stamped with the time it was taken.
std::string readingRow(const RowStyle& style, const Reading& reading);

std::string deviceHeader(Format format);
std::string deviceRow(Format format, const DeviceInfo& device);

// The settings of one device as `config` shows them: a table of name and value, or one JSON object
// (`rom`, `resolution`, `alarm_low`, `alarm_high`, `parasite`).
std::string settingsText(Format format, const Rom& rom, const thermometer::Settings& settings, bool parasite);

// The devices in alarm: time, ROM, temperature, the limits and the error (CSV header
// time,rom,celsius,alarm_low,alarm_high,error). Degrees Celsius, as the device compares them.
std::string alarmHeader(Format format);
std::string alarmRow(Format format, std::int64_t unixSeconds, const thermometer::AlarmRow& row);

// `text` followed by spaces to `width` characters (a UTF-8 character counts one): a table's column.
std::string padRight(const std::string& text, std::size_t width);

// "DS18B20" for the thermometer's family code, empty for a family we do not know.
const char* familyName(std::uint8_t family);

}  // namespace zorvane::cli
