// The verdict on nine scratchpad bytes: a temperature the thermometer measured, or the failure they show.
// Nothing else may become a reading: a block that failed its CRC, a bus held low (nine 0x00, which pass
// the CRC), a bus nobody drove (nine 0xFF), the power-on contents read right after a conversion of ours,
// and a count no conversion can give.
#pragma once

#include <array>
#include <cstdint>

#include "onewire/onewire.h"
#include "thermometer/reading.h"

namespace zorvane::thermometer {

using Scratchpad = std::array<std::uint8_t, OW_SCRATCHPAD_BYTES>;

inline constexpr std::size_t kConfigByte = 4;

struct ScratchpadVerdict {
    Failure failure = Failure::none;
    std::int16_t count = 0;  // 1/16 °C, the bits the resolution leaves undefined cleared; for a reading
    int resolutionBits = 0;  // 9..12 from the configuration byte; the device's own when crcHeld()

    bool reading() const { return failure == Failure::none; }
    // The bytes are the device's own (a good CRC over something a device sent), whatever the count says.
    bool crcHeld() const {
        return failure == Failure::none || failure == Failure::powerOn || failure == Failure::outOfRange;
    }
};

// `convertedByUs`: this program started a conversion the device should have finished before this read;
// only then is the power-on value a failure (before that it is what the device holds, and 85 °C).
ScratchpadVerdict judgeScratchpad(const Scratchpad& bytes, bool convertedByUs);

}  // namespace zorvane::thermometer
