// A device's ROM code in bus order (family code first, CRC-8 last), and how it is written for people and
// machines alike: 16 hex digits, upper case on output ("28FF112233440014"), either case on input.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvane::thermometer {

using Rom = std::array<std::uint8_t, 8>;

inline constexpr std::uint8_t kFamilyThermometer = 0x28;

// The last byte is the CRC-8 of the first seven.
bool romCrcValid(const Rom& rom);
std::string romText(const Rom& rom);

struct RomParse {
    Rom rom{};
    std::string error;  // one line naming what is wrong (the right CRC for a bad one); empty when valid
};

// Reads a code a person typed (an argument, a configuration key); a text that is not 16 hex digits, or
// whose last byte is not the CRC-8 of the first seven, gives an error.
RomParse parseRom(std::string_view text);

// A byte as the messages name it: "0x28".
std::string hexByteText(std::uint8_t b);
// The family code of a code, as hexByteText writes it.
inline std::string familyText(std::uint8_t family) {
    return hexByteText(family);
}

}  // namespace zorvane::thermometer
