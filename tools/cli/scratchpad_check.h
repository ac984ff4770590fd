// When nine scratchpad bytes are a temperature the thermometer measured. Nothing else may become a
// reading: a block that failed its CRC, a bus that nobody drove (all 0xFF) or that was held low (all 0x00,
// which passes the CRC), and the power-on contents (85 °C) read right after a conversion of ours, which
// mean the conversion never happened.
#pragma once

#include <array>
#include <cstdint>

#include "onewire/onewire.h"

namespace zorvane::cli {

using Scratchpad = std::array<std::uint8_t, OW_SCRATCHPAD_BYTES>;

enum class ScratchpadVerdict {
    reading,
    badCrc,
    allZero,
    allOnes,
    powerOn,     // 0x0550 with byte 6 = 0x0C: the conversion did not happen; convert again
    outOfRange,  // a count outside -55..+125 °C cannot come from a conversion
};

struct ScratchpadCheck {
    ScratchpadVerdict verdict;
    std::int16_t count;  // 1/16 °C, the bits the resolution leaves undefined cleared; valid for a reading
    int resolutionBits;  // 9..12, from the configuration byte
};

ScratchpadCheck checkScratchpad(const Scratchpad& bytes);

// 9..12 bits from the configuration byte (bits 5 and 6).
int resolutionFromConfig(std::uint8_t config);
// The datasheet's longest conversion at a resolution: 93.75, 187.5, 375 or 750 ms, in microseconds.
std::uint32_t conversionTimeUs(int resolutionBits);

// The text a row carries for a verdict other than a reading.
const char* verdictText(ScratchpadVerdict verdict);

}  // namespace zorvane::cli
