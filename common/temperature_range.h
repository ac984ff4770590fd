// The thermometer's measuring range, as its datasheet gives it: -55..+125 °C, counted in 1/16 °C. A value
// outside it never comes from a conversion.
#pragma once

#include <cstdint>

namespace zorvane {

inline constexpr double kLowestCelsius = -55.0;
inline constexpr double kHighestCelsius = 125.0;
inline constexpr int kCountsPerCelsius = 16;
inline constexpr std::int16_t kLowestCount = -55 * kCountsPerCelsius;   // 0xFC90
inline constexpr std::int16_t kHighestCount = 125 * kCountsPerCelsius;  // 0x07D0

}  // namespace zorvane
