// Characters sent as they are and their echoes returned as they came: the adapter's and the line's own
// behaviour, before any of it is read as slots or a presence.
#include "onewire/link_internal.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace {

using namespace zorvane;
using onewire::setStatus;

// The port's input queue holds 255 bytes: a longer burst could overrun it.
constexpr std::int32_t kMaxChars = 255;

// A character is at most 1.04 ms on the wire (at 9600 baud): 2 ms per character leaves a driver room to
// feed the UART in pieces, and the single slot's timeout on top covers the latency and a scheduler tick.
constexpr std::int32_t exchangeTimeoutMs(std::int32_t count) {
    return count * 2 + onewire::kSlotTimeoutMs;
}

}  // namespace

int OneWireExchangeChars(const std::uint8_t* chars, std::uint8_t* echoes, std::int32_t count,
                         std::int32_t port) {
    if (!chars || !echoes || count < 1 || count > kMaxChars) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }
    std::int32_t id = 0;
    if (!onewire::resolveOpen(port, id)) return 0;
    const std::uint32_t startMs = platform::clockMs();
    const std::uint32_t sleepMs = onewire::optionSet(OW_OPT_YIELD) ? onewire::kBlockYieldSleepMs : 0;
    if (platform::serialWrite(id, chars, count) != count ||
        onewire::waitForInput(id, count, startMs, exchangeTimeoutMs(count), sleepMs) < count ||
        platform::serialRead(id, echoes, count) != count) {
        OneWireFlushInput(id);
        setStatus(OW_ERR_EXCHANGE);
        return 0;
    }
    return 1;
}
