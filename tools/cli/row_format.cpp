#include "tools/cli/row_format.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "common/iso_time.h"
#include "common/translate.h"
#include "tools/cli/temperature_text.h"

namespace zorvane::cli {

namespace {

// Column widths of the table, in characters: a time, a ROM, the longest temperature ("-67.0375").
constexpr std::size_t kTimeWidth = 20;
constexpr std::size_t kRomWidth = 16;
constexpr std::size_t kTemperatureWidth = 9;
constexpr std::size_t kFamilyWidth = 12;
constexpr std::size_t kPowerWidth = 10;
constexpr std::size_t kResolutionWidth = 10;
constexpr std::size_t kLimitWidth = 7;

// Characters, not bytes: the texts are UTF-8, Russian or English.
std::size_t displayWidth(const std::string& text) {
    std::size_t width = 0;
    for (unsigned char c : text) width += (c & 0xC0) != 0x80;
    return width;
}

std::string padLeft(const std::string& text, std::size_t width) {
    const std::size_t shown = displayWidth(text);
    return std::string(shown < width ? width - shown : 0, ' ') + text;
}

// The columns of a table row, two spaces apart; the last one is not padded.
std::string tableLine(const std::vector<std::string>& cells) {
    std::string line;
    for (const auto& cell : cells) line += (line.empty() ? "" : "  ") + cell;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + "\n";
}

// RFC 4180: a field holding a comma, a quote or a line break is quoted, its quotes doubled.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string csvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += csvField(fields[i]);
    }
    return line + "\r\n";
}

std::string jsonLine(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string temperatureText(const RowStyle& style, std::int16_t count) {
    return style.fahrenheit ? fahrenheitText(count) : celsiusText(count);
}

const char* powerKey(bool parasite) {
    return parasite ? "parasite" : "external";
}

const char* powerText(bool parasite) {
    return parasite ? tr("паразитное") : tr("внешнее");
}

// "12 бит": a resolution as people read it.
std::string bitsText(int bits) {
    return fill(tr("{} бит"), {std::to_string(bits)});
}

}  // namespace

std::string padRight(const std::string& text, std::size_t width) {
    const std::size_t shown = displayWidth(text);
    return text + std::string(shown < width ? width - shown : 0, ' ');
}

const char* familyName(std::uint8_t family) {
    return family == kFamilyThermometer ? "DS18B20" : "";
}

std::string readingHeader(const RowStyle& style) {
    switch (style.format) {
        case Format::table:
            return tableLine({padRight(tr("время"), kTimeWidth), padRight("ROM", kRomWidth),
                              padLeft(style.fahrenheit ? "°F" : "°C", kTemperatureWidth), tr("ошибка")});
        case Format::csv:
            return csvLine({"time", "rom", style.fahrenheit ? "fahrenheit" : "celsius", "error"});
        case Format::json:
            return "";
    }
    return "";
}

std::string readingRow(const RowStyle& style, const Reading& reading) {
    const std::string time =
        style.precise ? isoUtcMsText(reading.timeMs) : isoUtcText(secondsOf(reading.timeMs));
    const std::string rom = romText(reading.rom);
    const std::string value = reading.count ? temperatureText(style, *reading.count) : "";
    switch (style.format) {
        case Format::table:
            return tableLine({padRight(time, kTimeWidth), padRight(rom, kRomWidth),
                              padLeft(reading.count ? value : "—", kTemperatureWidth), reading.error});
        case Format::csv:
            return csvLine({time, rom, value, reading.error});
        case Format::json: {
            nlohmann::ordered_json row;
            row["time"] = time;
            row["rom"] = rom;
            const char* key = style.fahrenheit ? "fahrenheit" : "celsius";
            // The number is the text's own digits: 85 stays 85, 25.0625 stays 25.0625.
            row[key] = reading.count ? nlohmann::ordered_json::parse(value) : nlohmann::ordered_json(nullptr);
            row["error"] =
                reading.ok() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(reading.error);
            return jsonLine(row);
        }
    }
    return "";
}

std::string deviceHeader(Format format) {
    switch (format) {
        case Format::table:
            return tableLine({padRight("ROM", kRomWidth), padRight(tr("семейство"), kFamilyWidth),
                              padRight(tr("питание"), kPowerWidth),
                              padRight(tr("разрешение"), kResolutionWidth), tr("ошибка")});
        case Format::csv:
            return csvLine({"rom", "family", "power", "resolution", "error"});
        case Format::json:
            return "";
    }
    return "";
}

std::string deviceRow(Format format, const DeviceInfo& device) {
    const std::string rom = romText(device.rom);
    const std::uint8_t family = device.rom[0];
    const std::string name = familyName(family);
    const std::string resolution = device.resolution ? std::to_string(*device.resolution) : "";
    switch (format) {
        case Format::table:
            return tableLine(
                {padRight(rom, kRomWidth),
                 padRight(familyText(family) + (name.empty() ? "" : " " + name), kFamilyWidth),
                 padRight(device.parasite ? powerText(*device.parasite) : "—", kPowerWidth),
                 padRight(device.resolution ? bitsText(*device.resolution) : "—", kResolutionWidth),
                 device.error});
        case Format::csv:
            return csvLine({rom, familyText(family), device.parasite ? powerKey(*device.parasite) : "",
                            resolution, device.error});
        case Format::json: {
            nlohmann::ordered_json row;
            row["rom"] = rom;
            row["family"] = familyText(family);
            row["name"] = name.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(name);
            row["power"] = device.parasite ? nlohmann::ordered_json(powerKey(*device.parasite)) : nullptr;
            row["resolution"] = device.resolution ? nlohmann::ordered_json(*device.resolution) : nullptr;
            row["error"] =
                device.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(device.error);
            return jsonLine(row);
        }
    }
    return "";
}

std::string settingsText(Format format, const Rom& rom, const thermometer::Settings& settings,
                         bool parasite) {
    if (format == Format::json) {
        nlohmann::ordered_json object;
        object["rom"] = romText(rom);
        object["resolution"] = settings.resolutionBits;
        object["alarm_low"] = settings.alarmLow;
        object["alarm_high"] = settings.alarmHigh;
        object["parasite"] = parasite;
        return jsonLine(object);
    }
    constexpr std::size_t kNameWidth = 16;
    return tableLine({padRight("ROM", kNameWidth), romText(rom)}) +
           tableLine({padRight(tr("разрешение"), kNameWidth), bitsText(settings.resolutionBits)}) +
           tableLine({padRight(tr("нижний предел"), kNameWidth), std::to_string(settings.alarmLow) + " °C"}) +
           tableLine(
               {padRight(tr("верхний предел"), kNameWidth), std::to_string(settings.alarmHigh) + " °C"}) +
           tableLine({padRight(tr("питание"), kNameWidth), powerText(parasite)});
}

std::string alarmHeader(Format format) {
    switch (format) {
        case Format::table:
            return tableLine({padRight(tr("время"), kTimeWidth), padRight("ROM", kRomWidth),
                              padLeft("°C", kTemperatureWidth), padLeft(tr("нижний"), kLimitWidth),
                              padLeft(tr("верхний"), kLimitWidth), tr("ошибка")});
        case Format::csv:
            return csvLine({"time", "rom", "celsius", "alarm_low", "alarm_high", "error"});
        case Format::json:
            return "";
    }
    return "";
}

std::string alarmRow(Format format, std::int64_t unixSeconds, const thermometer::AlarmRow& row) {
    const Reading& reading = row.reading;
    const std::string time = isoUtcText(unixSeconds);
    const std::string rom = romText(reading.rom);
    const std::string value = reading.count ? celsiusText(*reading.count) : "";
    const std::string low = row.limitsKnown ? std::to_string(row.limits.alarmLow) : "";
    const std::string high = row.limitsKnown ? std::to_string(row.limits.alarmHigh) : "";
    switch (format) {
        case Format::table:
            return tableLine({padRight(time, kTimeWidth), padRight(rom, kRomWidth),
                              padLeft(reading.count ? value : "—", kTemperatureWidth),
                              padLeft(row.limitsKnown ? low : "—", kLimitWidth),
                              padLeft(row.limitsKnown ? high : "—", kLimitWidth), reading.error});
        case Format::csv:
            return csvLine({time, rom, value, low, high, reading.error});
        case Format::json: {
            nlohmann::ordered_json object;
            object["time"] = time;
            object["rom"] = rom;
            object["celsius"] =
                reading.count ? nlohmann::ordered_json::parse(value) : nlohmann::ordered_json(nullptr);
            object["alarm_low"] = row.limitsKnown ? nlohmann::ordered_json(row.limits.alarmLow)
                                                  : nlohmann::ordered_json(nullptr);
            object["alarm_high"] = row.limitsKnown ? nlohmann::ordered_json(row.limits.alarmHigh)
                                                   : nlohmann::ordered_json(nullptr);
            object["error"] =
                reading.ok() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(reading.error);
            return jsonLine(object);
        }
    }
    return "";
}

}  // namespace zorvane::cli
