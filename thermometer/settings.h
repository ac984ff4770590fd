// A thermometer's settings: its resolution and its alarm limits TH and TL, in the scratchpad and in EEPROM.
// Every write is read back and checked; the EEPROM is written only when asked, only when Recall shows it
// holds something else, and the copy is proved by Recall and a read back. Some clones have no EEPROM or
// survive only a few writes, so a copy that changes nothing is never made. Whatever fails on the way, the
// scratchpad and the EEPROM each end with what they held or with the new settings, and the result says
// which, as far as the link let it be proved.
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
    link,       // the bus failed (error says how)
    badLimits,  // the limits after the change are outside -55..125 or low > high
    notTaken,   // the device read back something else than was written, twice
    parasite,   // --persist on a parasite-powered device
    notKept,    // Recall showed, after a second copy, that the EEPROM did not keep what was copied
    powerLost,  // the device started afresh during the last try as well: its power fails
};

// What the scratchpad (the settings in force) or the EEPROM holds at the end.
enum class Held {
    asFound,  // what it held before the command: proved by a read back, or never written
    asked,    // the new settings, proved by a read back (the EEPROM's by Recall)
    other,    // a read back showed neither
    unknown,  // it may have changed and the link failed before a read could tell
};

struct SettingsResult {
    SettingsFailure failure = SettingsFailure::none;
    std::string error;          // Russian, for people: the step that failed and why; empty on success
    Settings settings;          // in force at the end, when settingsRead
    bool settingsRead = false;  // `settings` is what the last read back of the scratchpad showed
    Held scratchpad = Held::asFound;
    Held eeprom = Held::asFound;
    bool parasite = false;   // the device draws its power from the bus
    bool copied = false;     // Copy Scratchpad was sent
    bool restarted = false;  // the device started afresh on the way (its power failed); proved after it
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

// Recall E2, then the scratchpad: what the EEPROM holds, in bytes 2..4. Recall overwrites the settings in
// force with it.
ScratchpadRead recallEeprom(std::int32_t id, const Rom& rom, int retries);

// Reads the settings in force and how the device is powered, with `retries` further tries of a read that
// failed; the scratchpad read goes to `bytes` when given.
SettingsResult readSettings(std::int32_t id, const Rom& rom, int retries, Scratchpad* bytes = nullptr);

// Applies `change` to the device `rom`: reads the settings in force, writes the new ones, reads them back and
// compares every byte; with `persist` it then copies to EEPROM when Recall shows other values there and
// proves the copy with Recall and a read back. A difference read back, or a copy Recall does not show, is
// tried once more before it is put on the device; the proof and the putting back of settings wait out a
// link that fails for a while (1.3 s of pauses between tries). A failure before the new settings were read
// back puts the old ones back; after that the new ones stay in force.
SettingsResult applySettings(std::int32_t id, const Rom& rom, const SettingsChange& change, int retries);

}  // namespace zorvane::thermometer
