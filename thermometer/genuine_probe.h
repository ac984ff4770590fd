// Gathers the genuine-or-clone evidence of one thermometer on the bus: the scratchpad as found, a 12-bit
// conversion polled to its end, a Write Scratchpad of other limits at 10 bits read back, a 10-bit
// conversion, and then TH, TL and the configuration written back as they were found. It never writes
// EEPROM and sends only documented commands.
#pragma once

#include <cstdint>
#include <string>

#include "thermometer/genuine_check.h"

namespace zorvane::thermometer {

struct GenuineProbe {
    GenuineEvidence evidence;
    bool parasite = false;  // no conversion was polled: a parasite-powered part cannot signal its end
    bool restored = false;  // TH, TL and the configuration as they were found (nothing written, or read
                            // back so after the probe)
    std::string error;      // Russian: what failed on the bus (the evidence then is what was gathered)
};

GenuineProbe probeGenuine(std::int32_t id, const Rom& rom, int retries);

}  // namespace zorvane::thermometer
