// How a family of DS18B20-kind parts behaves where the families differ: the genuine part and the clone
// families the public study of counterfeit probes describes, each with the tells a master can see (the
// ROM code's pattern, the reserved bytes, byte 6 after a conversion, what Write Scratchpad keeps, the
// conversion time, the power-up value, the EEPROM, parasite power).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/power_on_value.h"
#include "sim/rom_code.h"

namespace zorvane::sim {

enum class EepromKind {
    keeps,          // keeps what Copy Scratchpad wrote through power cycles
    wearsOut,       // keeps it for `eepromWrites` copies; later copies store nothing
    volatileCells,  // holds it while powered (a capacitor, not an EEPROM): a power cycle forgets it
};

// A byte of the made-up ROM code that the serial fills.
inline constexpr int kSerialByte = -1;

// Every member starts as the genuine part has it; a family names only where it differs.
struct SensorProfile {
    std::string_view name;  // "A1", "B1", ...
    std::string_view what;  // one line for the help text
    // The made-up ROM code: bytes 1..6 where the pattern fixes them, kSerialByte where the serial goes.
    std::array<int, 6> romPattern{kSerialByte, kSerialByte, kSerialByte, kSerialByte, 0x00, 0x00};
    std::uint64_t conversion12BitsNs = 750'000'000;
    bool conversionSameAtEveryResolution = false;  // else halved per bit less
    bool fixedResolution = false;                  // the configuration byte stays 0x7F (12 bits)
    bool byte6Fixed = false;                       // byte 6 stays 0x0C after conversions
    bool thirdWrittenByteInByte6 = false;          // Write Scratchpad's third byte also lands in byte 6
    std::uint8_t byte5 = 0xFF;
    std::uint8_t byte7 = 0x10;
    std::int16_t powerUpCount = kPowerOnCount;  // the temperature register at power-up
    std::uint8_t powerUpByte6 = kPowerOnByte6;
    std::array<std::uint8_t, 3> factoryEeprom{0x4B, 0x46, 0x7F};  // TH 75 °C, TL 70 °C, 12 bits
    EepromKind eeprom = EepromKind::keeps;
    int eepromWrites = 0;  // wearsOut: copies that still store
    bool parasiteMode = true;
};

// The plain datasheet part the model is without a profile: 750 ms, the genuine rules.
const SensorProfile& datasheetProfile();

// Every profile zorvane-sim offers, genuine first.
std::span<const SensorProfile> sensorProfiles();

// The profile named `name` (case as listed); null when there is none.
const SensorProfile* findSensorProfile(std::string_view name);

// A ROM code of the profile's pattern, its free bytes from `serial`, LSB first, with its CRC.
RomCode makeProfileRom(const SensorProfile& profile, std::uint64_t serial);

}  // namespace zorvane::sim
