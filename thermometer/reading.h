// One thermometer's result in a round: a count of 1/16 °C, or the failure that stands instead of it. A
// failure is never a number: every consumer (rows, the window, the service's JSON, metrics, history, MQTT)
// shows the reason and no value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "thermometer/rom.h"

namespace zorvane::thermometer {

enum class Failure {
    none,
    notThermometer,     // the code names another family
    noPort,             // the adapter is not open (unplugged, not there yet)
    noResponse,         // no presence pulse
    exchange,           // the link's exchange failed (echoes lost, collision)
    badCrc,             // the scratchpad failed its CRC-8
    busLow,             // nine 0x00: the bus is held low
    noAnswer,           // nine 0xFF: nobody drove the bus
    powerOn,            // 0x0550 with byte 6 = 0x0C after a conversion of ours
    outOfRange,         // a count outside -55..+125 °C (0x07FF: a failed conversion)
    conversionTimeout,  // the conversion did not end within its bound
};

// Every failure a reading can have (all but `none`), in the order above: the metrics count each from 0.
inline constexpr Failure kFailures[] = {
    Failure::notThermometer,    Failure::noPort,  Failure::noResponse,
    Failure::exchange,          Failure::badCrc,  Failure::busLow,
    Failure::noAnswer,          Failure::powerOn, Failure::outOfRange,
    Failure::conversionTimeout,
};
static_assert(std::size(kFailures) == static_cast<std::size_t>(Failure::conversionTimeout),
              "a failure added to the enum belongs in kFailures too");

// A short ASCII name for machines ("bad_crc", "no_port", ...): the `status` of the service's JSON, the
// `reason` label of its metrics, the history's status column.
const char* failureReason(Failure failure);
// The text for people, in the tools' language (common/translate.h): the link's own message for noPort,
// noResponse and exchange. A reading's `error` may say more (the family code, the bound that passed).
const char* failureText(Failure failure);
// The link's message for a status (OneWireErrorText), in the tools' language.
const char* linkStatusText(std::int32_t status);
// The failure a link status stands for: no port, no presence, or an exchange that went wrong.
Failure failureOfLinkStatus(std::int32_t status);

struct Reading {
    Rom rom{};
    std::optional<std::int16_t> count;  // 1/16 °C, the bits the resolution leaves undefined cleared
    Failure failure = Failure::none;
    std::string error;        // the text for people; empty for a reading
    std::int64_t timeMs = 0;  // wall time (ms since 1970, UTC) when the scratchpad was read
    int resolutionBits = 0;   // 9..12 as the configuration byte said; 0 when never read

    bool ok() const { return count.has_value(); }
    double celsius() const { return *count / 16.0; }
};

}  // namespace zorvane::thermometer
