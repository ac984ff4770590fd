// 64-bit ROM codes of the bus model: family code, 48-bit serial and CRC-8, in the order the bus sends
// them. The model's CRC-8 is its own, computed bit by bit, so that it stays independent of the link's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/onewire_protocol.h"

namespace zorvane::sim {

// Bus order: family code first, the serial LSB first, the CRC last.
using RomCode = std::array<std::uint8_t, kRomBytes>;

inline constexpr std::uint8_t kFamilyDs18b20 = 0x28;

// The 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1) of `n` bytes; 0 over a block that ends in its CRC.
std::uint8_t crc8(const std::uint8_t* data, std::size_t n);

// A ROM code with a valid CRC from the low 48 bits of `serial48`.
RomCode makeRom(std::uint64_t serial48, std::uint8_t family = kFamilyDs18b20);

// True when byte 7 is the CRC-8 of bytes 0..6.
bool romCrcValid(const RomCode& rom);

// Reads 16 hex digits, family first ("28FF112233440014"); `out` is written only when the text is exactly
// 16 hex digits. The CRC is not checked (see romCrcValid).
bool parseRom(std::string_view hex16, RomCode& out);

// The 16 upper-case hex digits parseRom reads.
std::string formatRom(const RomCode& rom);

}  // namespace zorvane::sim
