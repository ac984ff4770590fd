// The measurement cycle: each tick reads the conversion the previous tick started, then starts the next
// one, so the one-second timer covers the conversion time and the link never waits for it. The read
// addresses the sensor through Read ROM, which only a lone device answers with a valid code; the
// conversion goes to every device with Skip ROM.
#include "app/cycle.h"

#include <algorithm>
#include <charconv>

namespace zorvane::app {
namespace {

constexpr std::size_t kRomSize = 8;
constexpr std::size_t kScratchpadSize = OW_SCRATCHPAD_BYTES;

// What a sensor holds from power-up until its first conversion: 85.0 °C with byte 6 at 0x0C. A genuine
// conversion at 85.0 °C leaves 0x10 in byte 6.
constexpr std::int16_t kPowerOnRaw = 0x0550;
constexpr std::uint8_t kPowerOnByte6 = 0x0C;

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

std::int16_t rawTemperature(const std::uint8_t (&scratchpad)[kScratchpadSize]) {
    return static_cast<std::int16_t>(scratchpad[0] | (scratchpad[1] << 8));
}

bool isPowerOnValue(const std::uint8_t (&scratchpad)[kScratchpadSize]) {
    return rawTemperature(scratchpad) == kPowerOnRaw && scratchpad[6] == kPowerOnByte6;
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

std::optional<std::string_view> MeasurementCycle::tick() {
    std::optional<std::string_view> shown;
    if (pendingStatus_ == 0) shown = read();
    if (pendingStatus_ != 0) shown = OneWireErrorText(pendingStatus_);

    pendingStatus_ = 0;
    startConversion();
    return shown;
}

// The reading of the conversion started on the tick before, or nothing with pendingStatus_ set, or
// nothing at all when the field is to keep its text.
std::optional<std::string_view> MeasurementCycle::read() {
    const bool convertedHere = convertingPort_ != OW_NO_PORT && convertingPort_ == OneWireGetDefaultPort();
    std::uint8_t rom[kRomSize] = {};
    std::uint8_t scratchpad[kScratchpadSize] = {};
    // Only a lone device gets through Read ROM: several answer with the AND of their codes, which the
    // link refuses, and their scratchpads would come back merged as well.
    if (!OneWireResetReadRom(rom, OW_DEFAULT_PORT)) {
        pendingStatus_ = failureStatus();
    } else if (!OneWireReadScratchpad(scratchpad, OW_DEFAULT_PORT)) {
        pendingStatus_ = failureStatus();
    } else if (!isReading(scratchpad)) {
        pendingStatus_ = OW_ERR_EXCHANGE;
    }
    if (pendingStatus_ != 0) return std::nullopt;

    if (convertedHere && isPowerOnValue(scratchpad)) {
        // The sensor lost power since it was told to convert and never measured. Once is a short power
        // loss: the last reading stays a second longer. Twice in a row the sensor is not converting at
        // all (no supply for a parasite-powered part, say), and no reading is better than a false one.
        if (++powerOnReads_ == 1) return std::nullopt;
        pendingStatus_ = OW_ERR_EXCHANGE;
        return std::nullopt;
    }
    // Before any conversion of ours the power-on value is what the sensor holds, and it is shown.
    powerOnReads_ = 0;
    return formatTemperature(rawTemperature(scratchpad), reading_);
}

void MeasurementCycle::startConversion() {
    convertingPort_ = OW_NO_PORT;
    if (!OneWireResetSkipRom(OW_DEFAULT_PORT)) {
        pendingStatus_ = failureStatus();
    } else if (!OneWireConvertT(0, OW_DEFAULT_PORT)) {
        pendingStatus_ = failureStatus();
    } else {
        convertingPort_ = OneWireGetDefaultPort();
    }
}

void prepareLink() {
    OneWireSetDefaultPort(OW_NO_PORT);
    OneWireOptions = 0;
}

void choosePort(const char* name) {
    (void)OneWireOpen(name, OW_DEFAULT_PORT);
}

}  // namespace zorvane::app
