// The scratchpad's verdict, in the order that keeps a block of nine equal bytes from passing as data.
#include "thermometer/scratchpad.h"

#include <algorithm>

#include "common/power_on_value.h"
#include "common/temperature_range.h"
#include "thermometer/resolution.h"

namespace zorvane::thermometer {

namespace {

bool all(const Scratchpad& bytes, std::uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

}  // namespace

ScratchpadVerdict judgeScratchpad(const Scratchpad& bytes, bool convertedByUs) {
    ScratchpadVerdict verdict;
    verdict.resolutionBits = resolutionFromConfig(bytes[kConfigByte]);
    // Nine zeros carry a valid CRC, so they are told apart before the CRC is trusted.
    if (all(bytes, 0x00))
        verdict.failure = Failure::busLow;
    else if (all(bytes, 0xFF))
        verdict.failure = Failure::noAnswer;
    else if (OneWireCrc8(bytes.data(), bytes.size()) != 0)
        verdict.failure = Failure::badCrc;
    if (verdict.failure != Failure::none) return verdict;

    const auto raw = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
    if (convertedByUs && isPowerOnValue(bytes.data())) verdict.failure = Failure::powerOn;
    if (raw < kLowestCount || raw > kHighestCount) verdict.failure = Failure::outOfRange;
    // Below 12 bits the lowest bits of the count are undefined.
    const int undefinedBits = 12 - verdict.resolutionBits;
    verdict.count = static_cast<std::int16_t>(raw & ~((1 << undefinedBits) - 1));
    return verdict;
}

}  // namespace zorvane::thermometer
