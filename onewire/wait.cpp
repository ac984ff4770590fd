// The bounded waits for echoes that every operation of the link uses: for a count, and for a burst's
// exact count of echoes.
#include "common/uart_timing.h"
#include "onewire/link_internal.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace zorvane::onewire {

namespace {

std::int32_t elapsedMs(std::uint32_t startMs) {
    return static_cast<std::int32_t>(platform::clockMs() - startMs);
}

}  // namespace

std::int32_t waitForInput(std::int32_t id, std::int32_t want, std::uint32_t startMs, std::int32_t timeoutMs,
                          std::uint32_t sleepMs) {
    for (;;) {
        if (sleepMs > 0) platform::sleepMs(sleepMs);
        const std::int32_t waiting = platform::serialWaiting(id);
        if (waiting >= want) return waiting;
        const std::int32_t elapsed = elapsedMs(startMs);
        if (elapsed >= timeoutMs) return waiting;
        // Without sleeps the wait would spin; where the platform can, it blocks until input comes, so an
        // echo due from another process (a simulator, a driver's thread) is not kept off the processor.
        if (sleepMs == 0) platform::serialAwaitInput(id, want, timeoutMs - elapsed);
    }
}

std::int32_t waitForInput(std::int32_t id, std::int32_t want, std::int32_t timeoutMs, std::uint32_t sleepMs) {
    return waitForInput(id, want, platform::clockMs(), timeoutMs, sleepMs);
}

namespace {

// An echo the adapter doubled brings the count up to the burst's size while the last true echo is still
// on the wire, and the read would come out shifted by one slot. The next true echo is one character time
// behind (87 us at 115200 baud): two character times give such a surplus time to show before a read
// block is taken as complete, without costing the millisecond that the 1 ms clock would. Write blocks
// skip the wait: their echoes carry nothing, and a surplus they leave behind lands in the next block's
// count (or in its flush), where a read block's settle sees it.
constexpr std::uint64_t kSurplusSettleUs = 2 * characterNs(OW_DATA_SPEED) / 1000;

}  // namespace

bool surplusArrives(std::int32_t id, std::int32_t slots) {
    const std::uint64_t start = platform::clockUs();
    do {
        if (platform::serialWaiting(id) > slots) return true;
        // Where the platform can, it naps for a character's time instead of spinning through the settle.
        platform::serialAwaitInput(id, slots + 1, 1);
    } while (platform::clockUs() - start < kSurplusSettleUs);
    return platform::serialWaiting(id) > slots;
}

bool collectEchoes(std::int32_t id, std::int32_t slots, std::int32_t timeoutMs, std::uint32_t startMs,
                   Settle settle) {
    const std::uint32_t sleepMs = optionSet(OW_OPT_YIELD) ? kBlockYieldSleepMs : 0;
    const std::int32_t waiting = waitForInput(id, slots, startMs, timeoutMs, sleepMs);
    // The settle needs a millisecond in hand, so it ends inside the block timeout.
    const bool settles = settle == Settle::forSurplus && elapsedMs(startMs) + 1 < timeoutMs;
    if (waiting == slots && !(settles && surplusArrives(id, slots))) return true;
    OneWireFlushInput(id);
    setStatus(OW_ERR_EXCHANGE);
    return false;
}

}  // namespace zorvane::onewire
