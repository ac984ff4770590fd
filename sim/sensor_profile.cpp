// The families' figures, from the public study of counterfeit DS18B20 probes (over a thousand examined).
// Where the study gives a range the model takes a value inside it.
#include "sim/sensor_profile.h"

namespace zorvane::sim {
namespace {

// At -1 the marker lies outside 0 to 255, so no fixed byte, not even 0xFF, can be mistaken for it.
constexpr int kSerial = kSerialByte;
constexpr std::int16_t kCount25C = 25 * 16;
constexpr std::array<std::uint8_t, 3> kFactoryD{0x55, 0x05, 0x7F};

constexpr SensorProfile kDatasheet{};

// Designated initializers must follow the order of the struct's members. A member left out keeps
// the genuine default: D2 names no .eeprom, so unlike D1 it keeps its settings through power
// cycles. A1 stays first, as sensorProfiles() promises.
constexpr SensorProfile kProfiles[] = {
    {.name = "A1",
     .what = "genuine: ROM 28-xx-xx-xx-xx-00-00, 600 ms, byte 6 by the temperature, EEPROM",
     .conversion12BitsNs = 600'000'000},
    {.name = "B1",
     .what = "clone: ROM 28-AA-..., 650 ms, byte 6 stays 0x0C, the third byte written lands in byte 6",
     .romPattern = {0xAA, kSerial, kSerial, kSerial, kSerial, kSerial},
     .conversion12BitsNs = 650'000'000,
     .byte6Fixed = true,
     .thirdWrittenByteInByte6 = true},
    {.name = "B2",
     .what = "clone: ROM 28-FF-..., 700 ms, byte 6 stays 0x0C, the third byte written lands in byte 6",
     .romPattern = {0xFF, 0x3C, kSerial, kSerial, kSerial, kSerial},
     .conversion12BitsNs = 700'000'000,
     .byte6Fixed = true,
     .thirdWrittenByteInByte6 = true},
    {.name = "C",
     .what =
         "clone: ROM 28-FF-64-..., 29 ms, fixed at 12 bits, TH/TL 0x55/0x00, EEPROM wears out after 8 writes",
     .romPattern = {0xFF, 0x64, kSerial, kSerial, kSerial, kSerial},
     .conversion12BitsNs = 29'000'000,
     .conversionSameAtEveryResolution = true,
     .fixedResolution = true,
     .factoryEeprom = {0x55, 0x00, 0x7F},
     .eeprom = EepromKind::wearsOut,
     .eepromWrites = 8},
    {.name = "D1",
     .what =
         "clone: ROM bytes 5-6 77-91, 11 ms, byte 7 0x66, 25 C at power-up, TH/TL 0x55/0x05, settings lost "
         "at power-off, no parasite power",
     .romPattern = {kSerial, kSerial, kSerial, kSerial, 0x77, 0x91},
     .conversion12BitsNs = 11'000'000,
     .byte7 = 0x66,
     .powerUpCount = kCount25C,
     .powerUpByte6 = 0x10,
     .factoryEeprom = kFactoryD,
     .eeprom = EepromKind::volatileCells,
     .parasiteMode = false},
    {.name = "D2",
     .what = "clone: ROM bytes 5-6 79-97, 490 ms at every resolution, byte 7 0x66, 25 C at power-up, TH/TL "
             "0x55/0x05, no parasite power",
     .romPattern = {kSerial, kSerial, kSerial, kSerial, 0x79, 0x97},
     .conversion12BitsNs = 490'000'000,
     .conversionSameAtEveryResolution = true,
     .byte7 = 0x66,
     .powerUpCount = kCount25C,
     .powerUpByte6 = 0x10,
     .factoryEeprom = kFactoryD,
     .parasiteMode = false},
};

}  // namespace

// Kept apart from the table, so findSensorProfile() never yields it. It differs from A1 in its 750
// ms conversion and its empty texts.
const SensorProfile& datasheetProfile() {
    return kDatasheet;
}

std::span<const SensorProfile> sensorProfiles() {
    return kProfiles;
}

// The pointer goes into the static table, so it stays valid for the program's whole run and is not
// the caller's to free.
const SensorProfile* findSensorProfile(std::string_view name) {
    for (const auto& p : kProfiles)
        if (p.name == name) return &p;
    return nullptr;
}

// For A1 the serial 0x01020304 gives bytes 1 to 6 as 04 03 02 01 00 00; bits above the low 32 find
// no free byte and are dropped.
RomCode makeProfileRom(const SensorProfile& profile, std::uint64_t serial) {
    // Genuine serials still have their high bytes at 0; a clone's are spread over the whole code, so the
    // serial is scrambled (an odd multiplier is a bijection) and never ends 00-00.
    const bool genuinePattern = profile.romPattern[4] == 0x00 && profile.romPattern[5] == 0x00;
    if (!genuinePattern) serial *= 0x9E3779B97F4A7C15ull;
    RomCode rom{kFamilyDs18b20};
    for (std::size_t i = 0; i < profile.romPattern.size(); ++i) {
        if (profile.romPattern[i] == kSerial) {
            rom[i + 1] = static_cast<std::uint8_t>(serial & 0xFF);
            // Only a free byte uses up serial bits. In B2 the fixed 0xFF and 0x3C take none, so
            // the scrambled serial's lowest byte lands in rom[3].
            serial >>= 8;
        } else {
            rom[i + 1] = static_cast<std::uint8_t>(profile.romPattern[i]);
        }
    }
    // Can only apply where the pattern leaves both last bytes free, as in B1, B2 and C; D1 and D2
    // fix them.
    if (!genuinePattern && rom[5] == 0x00 && rom[6] == 0x00) rom[6] = 0x01;
    // Comes last because the CRC covers the seven bytes before it, an adjusted rom[6] included.
    rom[7] = crc8(rom.data(), 7);
    return rom;
}

}  // namespace zorvane::sim
