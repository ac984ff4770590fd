// A device's ROM code in bus order (family code first, CRC-8 last), and how it is written for people and
// machines alike: 16 hex digits, upper case ("28FF112233440014").
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zorvane::thermometer {

using Rom = std::array<std::uint8_t, 8>;

inline constexpr std::uint8_t kFamilyThermometer = 0x28;

// The last byte is the CRC-8 of the first seven.
bool romCrcValid(const Rom& rom);
std::string romText(const Rom& rom);

}  // namespace zorvane::thermometer
