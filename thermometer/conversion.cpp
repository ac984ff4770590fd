// The conversion wait over the link's read slot and the platform's clock.
#include "thermometer/conversion.h"

#include <algorithm>

#include "onewire/onewire.h"
#include "platform/clock.h"

namespace zorvane::thermometer {

namespace {

// Between two polls: the poll is a round trip already, this only spares the CPU on an adapter that
// answers at once.
constexpr std::uint32_t kPollPauseMs = 1;
// The longest single sleep, so a stop request is seen within it.
constexpr std::uint64_t kSleepStepUs = 50'000;

bool stopNow(const std::function<bool()>& stopRequested) {
    return stopRequested && stopRequested();
}

// Sleeps until `untilUs` on the monotonic clock; false when a stop was requested meanwhile.
bool sleepUntil(std::uint64_t untilUs, const std::function<bool()>& stopRequested) {
    for (;;) {
        if (stopNow(stopRequested)) return false;
        const std::uint64_t now = platform::clockUs();
        if (now >= untilUs) return true;
        const std::uint64_t step = std::min(untilUs - now, kSleepStepUs);
        platform::sleepMs(static_cast<std::uint32_t>((step + 999) / 1000));
    }
}

// One slot read as 1 may be a bit the line flipped, and a device still converting answers a read of its
// scratchpad with the previous temperature and a good CRC. A device that has finished leaves every slot
// high, so the end is believed only when eight more slots in one burst say so too.
bool confirmedDone(std::int32_t id) {
    std::uint8_t slots = 0;
    return OneWireReadBytes(&slots, 1, id) && slots == 0xFF;
}

}  // namespace

bool startConversionOf(std::int32_t id, const std::array<std::uint8_t, 8>& rom) {
    std::array<std::uint8_t, 10> command{OW_CMD_MATCH_ROM};
    std::copy(rom.begin(), rom.end(), command.begin() + 1);
    command[9] = OW_CMD_CONVERT_T;
    return OneWireReset(id) && OneWireLastError() == OW_OK &&
           OneWireWriteBytes(command.data(), static_cast<std::int32_t>(command.size()), id);
}

bool parasiteOnBus(std::int32_t id) {
    const std::uint8_t command[] = {OW_CMD_SKIP_ROM, OW_CMD_READ_POWER_SUPPLY};
    if (!OneWireReset(id) || OneWireLastError() != OW_OK) return true;
    if (!OneWireWriteBytes(command, 2, id)) return true;
    // A parasite-powered device pulls this read slot low.
    const int bit = OneWireReadBit(id, OW_RB_FLUSH | OW_RB_SEND | OW_RB_WAIT);
    return OneWireLastError() != OW_OK || bit == 0;
}

ConversionWait waitForConversion(std::int32_t id, std::uint32_t boundUs, bool parasite,
                                 const std::function<bool()>& stopRequested) {
    ConversionWait result;
    const std::uint64_t start = platform::clockUs();
    const auto sleepOutTheBound = [&] {
        result.stopped = !sleepUntil(start + boundUs, stopRequested);
        result.us = platform::clockUs() - start;
        return result;
    };
    if (parasite) return sleepOutTheBound();
    for (;;) {
        int done = 0;
        if (!OneWireConversionDone(&done, id)) {
            result.error = OneWireErrorText(OneWireLastError());
            return sleepOutTheBound();
        }
        result.us = platform::clockUs() - start;
        if (done && confirmedDone(id)) {
            result.finished = true;
            return result;
        }
        if (result.us >= boundUs) {
            result.timedOut = true;
            return result;
        }
        if (stopNow(stopRequested)) {
            result.stopped = true;
            return result;
        }
        platform::sleepMs(kPollPauseMs);
    }
}

}  // namespace zorvane::thermometer
