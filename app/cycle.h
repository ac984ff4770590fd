// The once-a-second measurement cycle, over the link's functions only: read the conversion the previous
// tick started, show the temperature or a status message, start the next conversion. Knows no toolkit;
// both windows call tick() from their timer and put the returned text into the temperature field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "onewire/onewire.h"
#include "thermometer/scratchpad.h"

namespace zorvane::app {

class MeasurementCycle {
  public:
    // Runs one tick against the link's default port. Returns the text (UTF-8) for the temperature field,
    // valid until the next call, or nothing when the field is to keep what it shows.
    std::optional<std::string_view> tick();

    // The status carried to the next tick; 0 when the last tick started a conversion.
    std::int32_t pendingStatus() const { return pendingStatus_; }

    // True when the text tick() last returned is the exchange error of a Read ROM whose code came back
    // whole after a presence pulse and failed its CRC: most likely several devices answering together.
    bool showsBadRomCode() const { return showsBadRomCode_; }

  private:
    static constexpr std::size_t kRomSize = 8;

    std::optional<std::string_view> read();
    bool readRom(std::uint8_t (&rom)[kRomSize]);
    bool readScratchpad(bool convertedHere, thermometer::Scratchpad& scratchpad);
    void startConversion();

    std::int32_t pendingStatus_ = 0;
    // pendingStatus_ comes from a Read ROM code that failed its CRC; then what the last text showed.
    bool pendingBadRomCode_ = false;
    bool showsBadRomCode_ = false;
    // The default port's identifier when the last tick started a conversion on it, else OW_NO_PORT.
    // Identifiers are never handed out twice, so a port chosen again counts as a new one.
    std::int32_t convertingPort_ = OW_NO_PORT;
    // The code Read ROM gave on that port when the conversion started; meaningful only with convertingPort_.
    std::uint8_t convertedRom_[kRomSize] = {};
    // Reads in a row that found the power-on scratchpad where a conversion should have been.
    int powerOnReads_ = 0;
    char reading_[16] = {};
};

// The text of a temperature count of 1/16 °C: fixed notation, one decimal, a point, a leading '-' for
// negatives, no unit ("25.1", "-10.1").
std::string_view formatTemperature(std::int16_t raw, char (&buffer)[16]);

// Prepares the link for the tool: empties the default-port slot and sets the options word to 0.
void prepareLink();

// Opens the port of the chosen list entry as the link's default port; false when it did not open (the
// ticks show that until an open succeeds).
bool choosePort(const char* name);

}  // namespace zorvane::app
