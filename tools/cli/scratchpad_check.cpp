#include "tools/cli/scratchpad_check.h"

#include <algorithm>

#include "common/power_on_value.h"
#include "common/temperature_range.h"
#include "onewire/onewire.h"

namespace zorvane::cli {

namespace {

constexpr std::size_t kConfigByte = 4;

bool all(const Scratchpad& bytes, std::uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

}  // namespace

int resolutionFromConfig(std::uint8_t config) {
    return 9 + ((config >> 5) & 0x03);
}

std::uint32_t conversionTimeUs(int resolutionBits) {
    // 750 ms at 12 bits, halved for each bit less.
    return 750'000u >> (12 - std::clamp(resolutionBits, 9, 12));
}

ScratchpadCheck checkScratchpad(const Scratchpad& bytes) {
    ScratchpadCheck check{ScratchpadVerdict::reading, 0, resolutionFromConfig(bytes[kConfigByte])};
    // Nine zeros carry a valid CRC, so they are told apart before the CRC is trusted.
    if (all(bytes, 0x00)) return {ScratchpadVerdict::allZero, 0, check.resolutionBits};
    if (all(bytes, 0xFF)) return {ScratchpadVerdict::allOnes, 0, check.resolutionBits};
    if (OneWireCrc8(bytes.data(), bytes.size()) != 0)
        return {ScratchpadVerdict::badCrc, 0, check.resolutionBits};

    const auto raw = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
    if (isPowerOnValue(bytes.data())) check.verdict = ScratchpadVerdict::powerOn;
    if (raw < kLowestCount || raw > kHighestCount) check.verdict = ScratchpadVerdict::outOfRange;
    // Below 12 bits the lowest bits of the count are undefined.
    const int undefinedBits = 12 - check.resolutionBits;
    check.count = static_cast<std::int16_t>(raw & ~((1 << undefinedBits) - 1));
    return check;
}

const char* verdictText(ScratchpadVerdict verdict) {
    switch (verdict) {
        case ScratchpadVerdict::reading:
            return "";
        case ScratchpadVerdict::badCrc:
            return "Ошибка CRC в данных датчика";
        case ScratchpadVerdict::allZero:
            return "Все байты 0x00: шина прижата к земле";
        case ScratchpadVerdict::allOnes:
            return "Все байты 0xFF: датчик не ответил";
        case ScratchpadVerdict::powerOn:
            return "Датчик не выполнил преобразование (значение при включении питания, 85 °C)";
        case ScratchpadVerdict::outOfRange:
            return "Значение вне диапазона датчика (-55..125 °C)";
    }
    return "";
}

}  // namespace zorvane::cli
