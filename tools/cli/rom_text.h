// ROM codes as the user types and reads them: 16 hex digits in bus order, family code first and the
// CRC-8 last ("28FF112233440014"), either case on input, upper case on output.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "thermometer/rom.h"

namespace zorvane::cli {

using thermometer::kFamilyThermometer;
using thermometer::Rom;
using thermometer::romCrcValid;
using thermometer::romText;

struct RomParse {
    Rom rom{};
    std::string error;  // one line naming what is wrong (the right CRC for a bad one); empty when valid
};

// Reads a ROM argument; a text that is not 16 hex digits, or whose last byte is not the CRC-8 of the
// first seven, gives an error.
RomParse parseRom(std::string_view text);

// "0x28".
std::string familyText(std::uint8_t family);

}  // namespace zorvane::cli
