// The measurement cycle: each tick reads the conversion the previous tick started, then starts the next
// one, so the one-second timer covers the conversion time and the link never waits for it.
#include "app/cycle.h"

#include <algorithm>
#include <charconv>

#include "onewire/onewire.h"

namespace zorvane::app {
namespace {

constexpr std::size_t kScratchpadSize = 9;

// The status of a failed link call; a failure never shows as "no error".
std::int32_t failureStatus() {
    const std::int32_t status = OneWireLastError();
    return status != OW_OK ? status : OW_ERR_EXCHANGE;
}

// A scratchpad is a reading only when its CRC matches. Nine zero bytes carry a matching CRC too: that is
// a bus held low, not a sensor at 0 °C.
bool isReading(const std::uint8_t (&scratchpad)[kScratchpadSize]) {
    if (OneWireCrc8(scratchpad, kScratchpadSize) != 0) return false;
    return std::any_of(std::begin(scratchpad), std::end(scratchpad), [](std::uint8_t b) { return b != 0; });
}

}  // namespace

std::string_view formatTemperature(std::int16_t raw, char (&buffer)[16]) {
    // A count of 1/16 °C, in single precision and widened to double, with one decimal in the classic
    // locale: a point whatever the user's locale says.
    const float celsius = static_cast<float>(raw) / 16.0f;
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), static_cast<double>(celsius),
                                      std::chars_format::fixed, 1);
    return {buffer, static_cast<std::size_t>(result.ptr - buffer)};
}

std::string_view MeasurementCycle::tick() {
    std::string_view shown;
    if (pendingStatus_ == 0) {
        std::uint8_t scratchpad[kScratchpadSize] = {};
        if (!OneWireResetSkipRom(OW_DEFAULT_PORT)) {
            pendingStatus_ = failureStatus();
        } else if (!OneWireReadScratchpad(scratchpad, OW_DEFAULT_PORT)) {
            pendingStatus_ = failureStatus();
        } else if (!isReading(scratchpad)) {
            pendingStatus_ = OW_ERR_EXCHANGE;
        } else {
            const auto raw = static_cast<std::int16_t>(scratchpad[0] | (scratchpad[1] << 8));
            shown = formatTemperature(raw, reading_);
        }
    }
    if (pendingStatus_ != 0) shown = OneWireErrorText(pendingStatus_);

    pendingStatus_ = 0;
    if (!OneWireResetSkipRom(OW_DEFAULT_PORT)) {
        pendingStatus_ = failureStatus();
    } else if (!OneWireConvertT(0, OW_DEFAULT_PORT)) {
        pendingStatus_ = failureStatus();
    }
    return shown;
}

void prepareLink() {
    OneWireSetDefaultPort(OW_NO_PORT);
    OneWireOptions = 0;
}

void choosePort(const char* name) {
    (void)OneWireOpen(name, OW_DEFAULT_PORT);
}

}  // namespace zorvane::app
