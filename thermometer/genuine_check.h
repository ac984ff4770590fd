// Genuine DS18B20 or clone, from the tells a normal master can see without writing EEPROM or sending
// undocumented commands (the public study of counterfeit DS18B20 families): the ROM code's pattern, the
// reserved bytes 5 and 7, byte 6 after a 12-bit conversion, what Write Scratchpad reads back, the
// conversion time at 12 and at 10 bits, and the power-up value. The verdict weighs them all and names the
// family where the clone tells fit one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "thermometer/reading.h"
#include "thermometer/scratchpad.h"
#include "thermometer/settings.h"

namespace zorvane::thermometer {

// What the probe gathered of one device; a tell whose evidence is missing is not weighed.
struct GenuineEvidence {
    Rom rom{};
    std::optional<Scratchpad> found;           // as found, before any conversion or write of ours
    std::optional<Scratchpad> converted;       // after a 12-bit conversion of ours
    std::optional<std::uint32_t> convert12Us;  // that conversion, polled to its end
    std::optional<Scratchpad> written;         // after Write Scratchpad of `probe` over `converted`/`found`
    SettingsBytes probe;                       // TH, TL and configuration (10 bits) written
    std::optional<std::uint32_t> convert10Us;  // a conversion after the 10-bit write, polled
};

struct Tell {
    std::string text;                   // Russian, short: what was seen
    bool genuine;                       // what a genuine part does
    std::vector<std::string> families;  // clone families this tell points to (none: any or unknown)
};

struct GenuineVerdict {
    bool genuine = false;  // every tell weighed fits a genuine part (and there was at least one)
    std::string family;    // the clone family most tells fit; empty when none stands out
    std::vector<Tell> tells;
};

GenuineVerdict judgeGenuine(const GenuineEvidence& evidence);

// Byte 7 = 0x66 marks the D clone families; some of them hold their settings in a capacitor, not an EEPROM:
// Recall shows what was copied while the part is powered, and a power cycle loses it.
bool familyDScratchpad(const Scratchpad& bytes);

// "похож на подлинный DS18B20: ..." or "вероятно, клон (семейство C): ...", with the tells seen, in the
// tools' language.
std::string genuineVerdictText(const GenuineVerdict& verdict);

}  // namespace zorvane::thermometer
