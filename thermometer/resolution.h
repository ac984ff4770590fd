// A thermometer's resolution (9..12 bits, bits 5 and 6 of its configuration byte) and how long a
// conversion at it may take.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zorvane::thermometer {

inline constexpr int kLowestResolution = 9;
inline constexpr int kHighestResolution = 12;

constexpr int resolutionFromConfig(std::uint8_t config) {
    return kLowestResolution + ((config >> 5) & 0x03);
}

// The configuration byte as a device reads it back at `resolutionBits`: bits 5 and 6 the resolution, bits
// 0..4 ones and bit 7 zero whatever was written (0x1F, 0x3F, 0x5F, 0x7F).
constexpr std::uint8_t configForResolution(int resolutionBits) {
    return static_cast<std::uint8_t>(((resolutionBits - kLowestResolution) & 0x03) << 5 | 0x1F);
}

// The datasheet's longest conversion: 750 ms at 12 bits, halved for each bit less (93.75, 187.5, 375,
// 750 ms), in microseconds.
constexpr std::uint32_t conversionTimeUs(int resolutionBits) {
    return 750'000u >>
           (kHighestResolution - std::clamp(resolutionBits, kLowestResolution, kHighestResolution));
}

// The longest we wait for a conversion: the datasheet's time and half again. Genuine parts take about
// 80 % of it and the slowest clone family up to 97 %; the rest is room for a sleep that overshoots on a
// loaded machine, so a slow but working part is never cut off.
constexpr std::uint32_t conversionBoundUs(int resolutionBits) {
    return conversionTimeUs(resolutionBits) * 3 / 2;
}

}  // namespace zorvane::thermometer
