// The genuine part and the clone families as the public study of counterfeit DS18B20 probes describes them,
// keyed by the simulator's profile names: what a master sees of each. The model's tests and the doctor's
// read this one table.
#pragma once

#include <array>
#include <cstdint>

namespace zorvane::testing {

using RomBytes = std::array<std::uint8_t, 8>;

struct FamilyFacts {
    const char* profile;  // zorvane-sim's profile=
    bool genuine;
    bool (*romFits)(const RomBytes& rom);
    std::uint32_t conversionMinMs;  // 12 bits, polled
    std::uint32_t conversionMaxMs;
    bool sameTimeAtEveryResolution;
    std::uint8_t byte7;
    bool byte6StaysAt0C;
    bool thirdWrittenByteInByte6;
    bool fixedAt12Bits;
    std::int16_t powerUpCount;
    std::uint8_t factoryTh;
    std::uint8_t factoryTl;
    bool keepsSettingsThroughPowerCycle;
    int eepromWrites;  // 0: many
    bool parasiteMode;
};

inline bool genuineRom(const RomBytes& r) {
    return r[0] == 0x28 && r[5] == 0x00 && r[6] == 0x00;
}
inline bool romB1(const RomBytes& r) {
    return r[0] == 0x28 && r[1] == 0xAA;
}
inline bool romB2(const RomBytes& r) {
    return r[0] == 0x28 && r[1] == 0xFF && r[2] != 0x64;
}
inline bool romC(const RomBytes& r) {
    return r[0] == 0x28 && r[1] == 0xFF && r[2] == 0x64;
}
inline bool romD1(const RomBytes& r) {
    return r[0] == 0x28 && ((r[5] == 0x77 && r[6] == 0x91) || (r[5] == 0x46 && r[6] == 0x92));
}
inline bool romD2(const RomBytes& r) {
    constexpr std::uint8_t pairs[][2] = {{0x79, 0x97}, {0x94, 0x97}, {0x79, 0xA2},
                                         {0x16, 0xA8}, {0x56, 0xB5}, {0x07, 0xD6}};
    for (const auto& p : pairs)
        if (r[5] == p[0] && r[6] == p[1]) return r[0] == 0x28;
    return false;
}

inline constexpr std::int16_t kFacts85C = 0x0550;
inline constexpr std::int16_t kFacts25C = 0x0190;

inline constexpr FamilyFacts kFamilies[] = {
    {"A1", true, genuineRom, 580, 615, false, 0x10, false, false, false, kFacts85C, 0x4B, 0x46, true, 0,
     true},
    {"B1", false, romB1, 585, 730, false, 0x10, true, true, false, kFacts85C, 0x4B, 0x46, true, 0, true},
    {"B2", false, romB2, 585, 730, false, 0x10, true, true, false, kFacts85C, 0x4B, 0x46, true, 0, true},
    {"C", false, romC, 28, 30, false, 0x10, false, false, true, kFacts85C, 0x55, 0x00, true, 8, true},
    {"D1", false, romD1, 11, 11, false, 0x66, false, false, false, kFacts25C, 0x55, 0x05, false, 0, false},
    {"D2", false, romD2, 460, 525, true, 0x66, false, false, false, kFacts25C, 0x55, 0x05, true, 0, false},
};

}  // namespace zorvane::testing
