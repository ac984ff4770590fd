// The 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1) that guards ROM codes and the scratchpad. The bus sends bits LSB
// first, so the register shifts right and the polynomial is used reflected (0x8C). Table-driven: the
// tool checks a scratchpad every second, and 256 bytes of table cost nothing.
#include <array>

#include "onewire/onewire.h"

namespace {

constexpr std::uint8_t kReflectedPolynomial = 0x8C;

constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        std::uint8_t crc = static_cast<std::uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint8_t>((crc & 1) ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto kTable = makeTable();

}  // namespace

std::uint8_t OneWireCrc8(const std::uint8_t* data, std::size_t count) {
    if (!data) return 0;
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) crc = kTable[crc ^ data[i]];
    return crc;
}
