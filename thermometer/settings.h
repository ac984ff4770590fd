// A thermometer's settings: its resolution and its alarm limits TH and TL, in the scratchpad and in EEPROM.
// Every write is read back and checked; the EEPROM is written only when asked, only when Recall shows it
// holds something else, and the copy is proved by Recall and a read back. Some clones have no EEPROM or
// survive only a few writes, so a copy that changes nothing is never made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "thermometer/reading.h"
#include "thermometer/scratchpad.h"

namespace zorvane::thermometer {

inline constexpr int kLowestAlarmCelsius = -55;
inline constexpr int kHighestAlarmCelsius = 125;

struct Settings {
    int resolutionBits = 12;  // 9..12
    int alarmLow = 0;         // TL, whole °C
    int alarmHigh = 0;        // TH, whole °C

    bool operator==(const Settings&) const = default;
};

// The three bytes Write Scratchpad sends for `settings`: TH, TL and the configuration byte (bits 5 and 6
// the resolution, bits 0..4 ones, bit 7 zero, as the device reads them back).
struct SettingsBytes {
    std::uint8_t th = 0;
    std::uint8_t tl = 0;
    std::uint8_t config = 0;
};
SettingsBytes settingsBytes(const Settings& settings);
Settings settingsOf(const Scratchpad& bytes);

// Why `settings` cannot be written (a limit outside -55..125 °C, low above high, a resolution outside
// 9..12), in Russian; empty when they can.
std::string limitsProblem(const Settings& settings);

// What is asked: each one left out keeps the value in force.
struct SettingsChange {
    std::optional<int> resolutionBits;
    std::optional<int> alarmLow;
    std::optional<int> alarmHigh;
    bool persist = false;  // then copy them to EEPROM

    bool writes() const { return resolutionBits || alarmLow || alarmHigh || persist; }
};

enum class SettingsFailure {
    none,
    link,         // the bus failed (error says how)
    badLimits,    // the limits after the change are outside -55..125 or low > high
    notTaken,     // the device read back something else than was written
    parasite,     // --persist on a parasite-powered device
    notKept,      // the EEPROM did not keep what was copied
    notRestored,  // after notTaken the settings in force before could not be written back
};

struct SettingsResult {
    SettingsFailure failure = SettingsFailure::none;
    std::string error;       // Russian, for people; empty on success
    Settings settings;       // in force at the end (valid when a scratchpad was read)
    bool parasite = false;   // the device draws its power from the bus
    bool copied = false;     // Copy Scratchpad was sent
    bool mayForget = false;  // kept per Recall, yet the part is of a family that may lose them at power-off
    bool ok() const { return failure == SettingsFailure::none; }
};

// The scratchpad of `rom` with a good CRC (a reading, the power-on value or a count out of range: the bytes
// are the device's own), tried again within the retries.
struct ScratchpadRead {
    bool ok = false;
    Scratchpad bytes{};
    std::string error;  // Russian, when not ok
};
ScratchpadRead readDeviceScratchpad(std::int32_t id, const Rom& rom, int retries);

// Write Scratchpad of `bytes` (TH, TL and the configuration byte as they are), tried again within the
// retries; the link's message in `error` when it failed.
bool writeSettingsBytes(std::int32_t id, const Rom& rom, const SettingsBytes& bytes, int retries,
                        std::string& error);

// Reads the settings in force and how the device is powered, with `retries` further tries of a read that
// failed.
SettingsResult readSettings(std::int32_t id, const Rom& rom, int retries);

// Applies `change` to the device `rom`: reads the settings in force, writes the new ones, reads them back and
// compares every byte; with `persist` it then copies to EEPROM when Recall shows other values there and
// proves the copy with Recall and a read back.
SettingsResult applySettings(std::int32_t id, const Rom& rom, const SettingsChange& change, int retries);

}  // namespace zorvane::thermometer
