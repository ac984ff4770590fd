// ROM codes: the bitwise CRC-8, building a code from a serial, and its text form.
#include "sim/rom_code.h"

#include "common/hex_digits.h"

namespace zorvane::sim {
namespace {

// x^8 + x^5 + x^4 + 1 with the bits reflected, as the register shifts right (LSB first on the bus).
constexpr std::uint8_t kReflectedPolynomial = 0x8C;

}  // namespace

std::uint8_t crc8(const std::uint8_t* data, std::size_t n) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = ((crc ^ (data[i] >> bit)) & 1) != 0;
            crc = static_cast<std::uint8_t>(crc >> 1);
            if (mix) crc ^= kReflectedPolynomial;
        }
    }
    return crc;
}

RomCode makeRom(std::uint64_t serial48, std::uint8_t family) {
    RomCode rom{};
    rom[0] = family;
    for (int i = 0; i < 6; ++i) rom[1 + i] = static_cast<std::uint8_t>(serial48 >> (8 * i));
    rom[7] = crc8(rom.data(), 7);
    return rom;
}

bool romCrcValid(const RomCode& rom) {
    return crc8(rom.data(), 7) == rom[7];
}

bool parseRom(std::string_view hex16, RomCode& out) {
    if (hex16.size() != 2 * out.size()) return false;
    RomCode rom{};
    for (std::size_t i = 0; i < rom.size(); ++i) {
        const int high = hexDigitValue(hex16[2 * i]);
        const int low = hexDigitValue(hex16[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        rom[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    out = rom;
    return true;
}

std::string formatRom(const RomCode& rom) {
    std::string text;
    for (auto b : rom) {
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 0x0F];
    }
    return text;
}

}  // namespace zorvane::sim
