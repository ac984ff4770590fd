// The thermometer datasheet's temperature/data table: a temperature, the raw count of 1/16 °C the
// sensor gives for it, and the text the field shows for that count.
#pragma once

#include <array>
#include <cstdint>

namespace zorvane::testing {

struct DatasheetRow {
    double celsius;
    std::uint16_t raw;
    const char* text;
};

inline constexpr std::array<DatasheetRow, 10> kDatasheetTable{{
    {125, 0x07D0, "125.0"},
    {85, 0x0550, "85.0"},
    {25.0625, 0x0191, "25.1"},
    {10.125, 0x00A2, "10.1"},
    {0.5, 0x0008, "0.5"},
    {0, 0x0000, "0.0"},
    {-0.5, 0xFFF8, "-0.5"},
    {-10.125, 0xFF5E, "-10.1"},
    {-25.0625, 0xFE6F, "-25.1"},
    {-55, 0xFC90, "-55.0"},
}};

}  // namespace zorvane::testing
