// The measurement cycle: each tick reads the conversion the previous tick started, then starts the next
// one, so the one-second timer covers the conversion time and the link never waits for it. Two resets a
// tick. The conversion step is Read ROM and Convert T: Read ROM leaves every device selected, so all of
// them convert, and the code it read is kept for the next read. The read step addresses that code with
// Match ROM: a code that is the AND of several devices' matches none of them (nine 0xFF, refused by the
// CRC) or exactly one, which then answers alone. Without a kept code (the first tick on a port) the read
// is Read ROM and Read Scratchpad, which a crowd mostly fails at its code's CRC.
#include "app/cycle.h"

#include <algorithm>
#include <charconv>

#include "common/power_on_value.h"

namespace zorvane::app {
namespace {

constexpr std::size_t kScratchpadSize = OW_SCRATCHPAD_BYTES;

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

// The scratchpad of the device the conversion step found, or of the lone device on a port converted
// by nobody yet; false with pendingStatus_ set.
bool MeasurementCycle::readScratchpad(bool convertedHere, std::uint8_t (&scratchpad)[kScratchpadSize]) {
    if (convertedHere) {
        if (OneWireMatchReadScratchpad(convertedRom_, scratchpad, OW_DEFAULT_PORT)) return true;
    } else {
        std::uint8_t rom[kRomSize] = {};
        if (OneWireResetReadRom(rom, OW_DEFAULT_PORT) && OneWireReadScratchpad(scratchpad, OW_DEFAULT_PORT))
            return true;
    }
    pendingStatus_ = failureStatus();
    return false;
}

// The reading of the conversion started on the tick before, or nothing with pendingStatus_ set, or
// nothing at all when the field is to keep its text.
std::optional<std::string_view> MeasurementCycle::read() {
    const bool convertedHere = convertingPort_ != OW_NO_PORT && convertingPort_ == OneWireGetDefaultPort();
    std::uint8_t scratchpad[kScratchpadSize] = {};
    if (readScratchpad(convertedHere, scratchpad) && !isReading(scratchpad)) pendingStatus_ = OW_ERR_EXCHANGE;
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
    if (!OneWireResetReadRom(convertedRom_, OW_DEFAULT_PORT)) {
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
