// The measurement cycle: each tick reads the conversion the previous tick started, then starts the next
// one, so the one-second timer covers the conversion time and the link never waits for it. Two resets a
// tick. The conversion step is Read ROM and Convert T: Read ROM leaves every device selected, so all of
// them convert, and the code it read is kept for the next read. The read step addresses that code with
// Match ROM: a code that is the AND of several devices' matches none of them (nine 0xFF, refused by the
// CRC) or exactly one, which then answers alone. Without a kept code (the first tick on a port) the read
// learns one with a Read ROM of its own and addresses it the same way: a third reset on that tick only.
// A Read ROM whose code fails its CRC after a presence pulse is what several sensors give: the exchange
// error it shows carries that suspicion, for the window to say so.
#include "app/cycle.h"

#include <charconv>

#include "thermometer/scratchpad.h"

namespace zorvane::app {
namespace {

// The status of a failed link call; a failure never shows as "no error".
std::int32_t failureStatus() {
    const std::int32_t status = OneWireLastError();
    return status != OW_OK ? status : OW_ERR_EXCHANGE;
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
    if (shown) showsBadRomCode_ = pendingStatus_ != 0 && pendingBadRomCode_;

    pendingStatus_ = 0;
    pendingBadRomCode_ = false;
    startConversion();
    return shown;
}

// Read ROM into `rom`; false with pendingStatus_ set, and the suspicion of several devices with it.
bool MeasurementCycle::readRom(std::uint8_t (&rom)[kRomSize]) {
    int badCode = 0;
    if (OneWireResetReadRomDiagnose(rom, &badCode, OW_DEFAULT_PORT)) return true;
    pendingStatus_ = failureStatus();
    pendingBadRomCode_ = badCode != 0;
    return false;
}

// The scratchpad of the device the conversion step found, or of the device whose code a Read ROM of this
// tick gives on a port converted by nobody yet; false with pendingStatus_ set.
bool MeasurementCycle::readScratchpad(bool convertedHere, thermometer::Scratchpad& scratchpad) {
    std::uint8_t learnt[kRomSize] = {};
    if (!convertedHere && !readRom(learnt)) return false;
    const std::uint8_t* rom = convertedHere ? convertedRom_ : learnt;
    if (OneWireMatchReadScratchpad(rom, scratchpad.data(), OW_DEFAULT_PORT)) return true;
    pendingStatus_ = failureStatus();
    return false;
}

// The reading of the conversion started on the tick before, or nothing with pendingStatus_ set, or
// nothing at all when the field is to keep its text.
std::optional<std::string_view> MeasurementCycle::read() {
    const bool convertedHere = convertingPort_ != OW_NO_PORT && convertingPort_ == OneWireGetDefaultPort();
    thermometer::Scratchpad scratchpad{};
    if (!readScratchpad(convertedHere, scratchpad)) return std::nullopt;
    // Before any conversion of ours the power-on value is what the sensor holds, and it is shown.
    const thermometer::ScratchpadVerdict verdict = thermometer::judgeScratchpad(scratchpad, convertedHere);

    if (verdict.failure == thermometer::Failure::powerOn) {
        // The sensor lost power since it was told to convert and never measured. Once is a short power
        // loss: the last reading stays a second longer. Twice in a row the sensor is not converting at
        // all (no supply for a parasite-powered part, say), and no reading is better than a false one.
        if (++powerOnReads_ == 1) return std::nullopt;
        pendingStatus_ = OW_ERR_EXCHANGE;
        return std::nullopt;
    }
    // Anything else that is no reading (a bad CRC, a bus held low or undriven, a count no conversion
    // gives) is the exchange's failure: the field never shows it as a temperature.
    if (!verdict.reading()) {
        pendingStatus_ = OW_ERR_EXCHANGE;
        return std::nullopt;
    }
    powerOnReads_ = 0;
    return formatTemperature(verdict.count, reading_);
}

void MeasurementCycle::startConversion() {
    convertingPort_ = OW_NO_PORT;
    if (!readRom(convertedRom_)) return;
    if (!OneWireConvertT(0, OW_DEFAULT_PORT)) {
        pendingStatus_ = failureStatus();
    } else {
        convertingPort_ = OneWireGetDefaultPort();
    }
}

void prepareLink() {
    OneWireSetDefaultPort(OW_NO_PORT);
    OneWireOptions = 0;
}

bool choosePort(const char* name) {
    return OneWireOpen(name, OW_DEFAULT_PORT) != 0;
}

}  // namespace zorvane::app
