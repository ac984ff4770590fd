// The thermometer datasheet's temperature/data table: raw counts of 1/16 °C and the text the field shows.
#pragma once

#include <array>
#include <cstdint>

namespace zorvane::testing {

struct CountText {
    std::uint16_t raw;
    const char* text;
};

inline constexpr std::array<CountText, 10> kDatasheetCounts{{
    {0x07D0, "125.0"},
    {0x0550, "85.0"},
    {0x0191, "25.1"},
    {0x00A2, "10.1"},
    {0x0008, "0.5"},
    {0x0000, "0.0"},
    {0xFFF8, "-0.5"},
    {0xFF5E, "-10.1"},
    {0xFE6F, "-25.1"},
    {0xFC90, "-55.0"},
}};

}  // namespace zorvane::testing
