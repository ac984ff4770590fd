// The 1-Wire CRC-8 against the datasheet's worked example, the thermometer's power-on scratchpad and a
// table of ROM codes whose check bytes were worked out bit by bit.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "onewire/onewire.h"

namespace {

using Rom = std::array<std::uint8_t, 8>;

TEST(Crc8Test, DatasheetWorkedExampleGivesA2) {
    const Rom rom = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2};
    EXPECT_EQ(OneWireCrc8(rom.data(), 7), 0xA2);
    EXPECT_EQ(OneWireCrc8(rom.data(), 8), 0x00) << "a block ending in its CRC checks to 0";
}

TEST(Crc8Test, PowerOnScratchpadChecksWithItsByte8) {
    const std::uint8_t pad[9] = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C};
    EXPECT_EQ(OneWireCrc8(pad, 8), 0x1C);
    EXPECT_EQ(OneWireCrc8(pad, 9), 0x00);
}

TEST(Crc8Test, RomCodesGiveTheirCheckByte) {
    const Rom roms[] = {
        {0x28, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x00, 0x14}, {0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E},
        {0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0C}, {0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x49},
        {0x28, 0x61, 0x64, 0x0B, 0x8A, 0x3C, 0x01, 0x46}, {0x28, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x9E},
    };
    for (const auto& rom : roms) {
        EXPECT_EQ(OneWireCrc8(rom.data(), 7), rom[7])
            << "family " << int(rom[0]) << " serial byte " << int(rom[1]);
        EXPECT_EQ(OneWireCrc8(rom.data(), 8), 0x00);
    }
}

TEST(Crc8Test, SingleBytesFollowTheReflectedPolynomial) {
    // 0x01 shifted out through x^8 + x^5 + x^4 + 1 (0x8C reflected) eight times; 0x80 once.
    const std::uint8_t one = 0x01, top = 0x80;
    EXPECT_EQ(OneWireCrc8(&one, 1), 0x5E);
    EXPECT_EQ(OneWireCrc8(&top, 1), 0x8C);
    EXPECT_EQ(OneWireCrc8(&one, 0), 0x00) << "no bytes, no remainder";
    EXPECT_EQ(OneWireCrc8(nullptr, 5), 0x00);
}

}  // namespace
