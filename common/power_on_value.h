// What the thermometer's scratchpad holds from power-up until its first conversion: a count of 0x0550
// (85.0 °C) with byte 6 at 0x0C. A genuine conversion that measures 85.0 °C leaves 0x10 in byte 6, so the
// pair tells "never converted" from a real 85 °C.
#pragma once

#include <cstdint>

namespace zorvane {

inline constexpr std::int16_t kPowerOnCount = 0x0550;
inline constexpr std::uint8_t kPowerOnByte6 = 0x0C;

// True for the nine-byte scratchpad `bytes` holding the power-on value.
inline bool isPowerOnValue(const std::uint8_t* bytes) {
    return static_cast<std::int16_t>(bytes[0] | bytes[1] << 8) == kPowerOnCount && bytes[6] == kPowerOnByte6;
}

}  // namespace zorvane
