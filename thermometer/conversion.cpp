// The conversion wait over the link's read slot and the platform's clock.
#include "thermometer/conversion.h"

#include <algorithm>

#include "onewire/onewire.h"
#include "platform/clock.h"
#include "thermometer/reading.h"

namespace zorvane::thermometer {

namespace {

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

// A device still converting holds every read slot low and answers a read of its scratchpad with the
// previous temperature and a good CRC, so a slot the line flipped to 1 must never end the wait: a poll is
// sixteen slots in one burst, and only one in which every slot stayed high says the devices are done. Its
// round trip is the poll's own, so the end costs no round trip of its own.
constexpr std::int32_t kPollBytes = 2;

bool pollSaysDone(std::int32_t id, bool& done) {
    std::uint8_t slots[kPollBytes] = {};
    if (!OneWireReadBytes(slots, kPollBytes, id)) return false;
    done = std::all_of(std::begin(slots), std::end(slots), [](std::uint8_t b) { return b == 0xFF; });
    return true;
}

}  // namespace

bool startConversionOf(std::int32_t id, const std::array<std::uint8_t, 8>& rom) {
    std::array<std::uint8_t, 10> command{OW_CMD_MATCH_ROM};
    std::copy(rom.begin(), rom.end(), command.begin() + 1);
    command[9] = OW_CMD_CONVERT_T;
    return OneWireReset(id) && OneWireLastError() == OW_OK &&
           OneWireWriteBytes(command.data(), static_cast<std::int32_t>(command.size()), id);
}

BusPower readBusPower(std::int32_t id) {
    int parasite = 0;
    if (!OneWireReadPowerSupplyAll(&parasite, id)) return BusPower::unknown;
    return parasite ? BusPower::parasite : BusPower::external;
}

bool parasiteOnBus(std::int32_t id) {
    return readBusPower(id) != BusPower::external;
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
        bool done = false;
        if (!pollSaysDone(id, done)) {
            result.error = linkStatusText(OneWireLastError());
            return sleepOutTheBound();
        }
        result.us = platform::clockUs() - start;
        if (done) {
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
    }
}

OwnConversion convertAlone(std::int32_t id, const std::array<std::uint8_t, 8>& rom, std::uint32_t boundUs,
                           bool parasite, int retries) {
    OwnConversion conversion;
    for (int attempt = 0;; ++attempt) {
        conversion = {};
        conversion.started = startConversionOf(id, rom);
        if (conversion.started)
            conversion.wait = waitForConversion(id, boundUs, parasite);
        else
            conversion.wait.error = linkStatusText(OneWireLastError());
        if (conversion.wait.error.empty() || attempt >= retries) return conversion;
    }
}

}  // namespace zorvane::thermometer
