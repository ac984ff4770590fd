// Byte blocks: a block of bytes goes out as one burst of slot characters (eight per byte, LSB first) and
// its echoes come back in one read, instead of one exchange per slot. Relies on the port's input queue
// holding a whole block's echoes, which the 255-byte queue does for blocks of up to 31 bytes.
#include <cstring>
#include <memory>
#include <new>

#include "onewire/link_internal.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/uart_timing.h"

namespace {

using namespace zorvane;
using onewire::optionSet;
using onewire::setStatus;

constexpr int kSlotsPerByte = 8;

using Scratch = std::unique_ptr<std::uint8_t[]>;

bool validCount(std::int32_t count) {
    return count >= 1 && count <= onewire::kMaxBlockBytes;
}

std::int32_t slotCount(std::int32_t count) {
    return count * kSlotsPerByte;
}

// One character per slot plus the two spare bytes every scratch buffer carries; empty when memory ran out.
Scratch allocateScratch(std::int32_t count) {
    return Scratch(new (std::nothrow)
                       std::uint8_t[static_cast<std::size_t>(slotCount(count)) + onewire::kScratchSpare]);
}

std::uint32_t blockSleepMs() {
    return optionSet(OW_OPT_YIELD) ? onewire::kBlockYieldSleepMs : 0;
}

// An echo the adapter doubled brings the count up to the burst's size while the last true echo is still
// on the wire, and the read would come out shifted by one slot. The next true echo is one character time
// behind (87 us at 115200 baud): two character times give such a surplus time to show before a read
// block is taken as complete, without costing the millisecond that the 1 ms clock would. Write blocks
// skip the wait: their echoes carry nothing, and a surplus they leave behind lands in the next block's
// count (or in its flush), where a read block's settle sees it.
constexpr std::uint64_t kSurplusSettleUs = 2 * platform::characterNs(OW_DATA_SPEED) / 1000;

enum class Settle { no, forSurplus };

// True when more than `slots` echoes show up within the settle time.
bool surplusArrives(std::int32_t id, std::int32_t slots) {
    const std::uint64_t start = platform::clockUs();
    do {
        if (platform::serialWaiting(id) > slots) return true;
    } while (platform::clockUs() - start < kSurplusSettleUs);
    return false;
}

std::int32_t elapsedMs(std::uint32_t startMs) {
    return static_cast<std::int32_t>(platform::clockMs() - startMs);
}

// Waits for the echoes of a burst until the block timeout, counted from `startMs`, has passed; true when
// exactly `slots` echoes wait. Anything else (too few, or a surplus) is flushed. The settle for a surplus
// never runs past the block timeout.
bool collectEchoes(std::int32_t id, std::int32_t count, std::uint32_t startMs, Settle settle) {
    const std::int32_t slots = slotCount(count);
    const std::int32_t timeoutMs = onewire::blockTimeoutMs(count);
    std::int32_t waiting = onewire::waitForInput(id, slots, timeoutMs - elapsedMs(startMs), blockSleepMs());
    // The settle needs a millisecond in hand, so it ends inside the block timeout.
    const bool settles = settle == Settle::forSurplus && elapsedMs(startMs) + 1 < timeoutMs;
    if (waiting == slots && !(settles && surplusArrives(id, slots))) return true;
    OneWireFlushInput(id);
    setStatus(OW_ERR_EXCHANGE);
    return false;
}

}  // namespace

int OneWireWriteBytes(int value, std::int32_t port) {
    const std::uint8_t byte = static_cast<std::uint8_t>(value);
    return OneWireWriteBytes(&byte, 1, port);
}

int OneWireWriteBytes(const std::uint8_t* buffer, std::int32_t count, std::int32_t port) {
    // No buffer with a count of 1 is the byte 0x00; without a buffer no other count makes sense.
    const std::uint8_t zero = 0;
    if (!buffer && count == 1) buffer = &zero;
    if (!buffer || !validCount(count)) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }
    const std::int32_t id = OneWireResolvePort(port);
    if (OneWireLastError() != OW_OK) return 0;
    Scratch scratch = allocateScratch(count);
    if (!scratch) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }

    const std::int32_t slots = slotCount(count);
    for (std::int32_t i = 0; i < slots; ++i) {
        const bool one = (buffer[i / kSlotsPerByte] >> (i % kSlotsPerByte)) & 1;
        scratch[i] = one ? onewire::kSlotOne : onewire::kSlotZero;
    }
    if (platform::serialWrite(id, scratch.get(), slots) != slots) {
        OneWireFlushInput(id);
        setStatus(OW_ERR_EXCHANGE);
        return 0;
    }
    if (!collectEchoes(id, count, platform::clockMs(), Settle::no)) return 0;
    // The echoes of write slots carry nothing we need; they are read only to keep the queue in step.
    if (platform::serialRead(id, scratch.get(), slots) != slots) {
        setStatus(OW_ERR_EXCHANGE);
        return 0;
    }
    return 1;
}

int OneWireReadBytes(std::uint8_t* buffer, std::int32_t count, std::int32_t port) {
    if (!buffer || !validCount(count)) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }
    const std::int32_t id = OneWireResolvePort(port);
    if (OneWireLastError() != OW_OK) return 0;
    // The block timeout covers the write of the read slots as well as their echoes.
    const std::uint32_t startMs = platform::clockMs();
    Scratch scratch = allocateScratch(count);
    if (!scratch) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }

    const std::int32_t slots = slotCount(count);
    std::memset(scratch.get(), onewire::kSlotOne, static_cast<std::size_t>(slots));
    if (platform::serialWrite(id, scratch.get(), slots) != slots) {
        setStatus(OW_ERR_EXCHANGE);
        return 0;
    }
    if (!collectEchoes(id, count, startMs, Settle::forSurplus)) return 0;
    std::memset(scratch.get(), 0x00, static_cast<std::size_t>(slots));
    if (platform::serialRead(id, scratch.get(), slots) != slots) {
        setStatus(OW_ERR_EXCHANGE);
        return 0;
    }

    // Only now is every echo in hand, so the caller's buffer never holds half a block.
    for (std::int32_t b = 0; b < count; ++b) {
        std::uint8_t value = 0;
        for (int k = 0; k < kSlotsPerByte; ++k) {
            // A device holding the line low during a read slot clears some bits: only an intact 0xFF is a 1.
            if (scratch[b * kSlotsPerByte + k] == onewire::kSlotOne)
                value |= static_cast<std::uint8_t>(1u << k);
        }
        buffer[b] = value;
    }
    return 1;
}
