// Byte blocks: a block of bytes goes out as one burst of slot characters (eight per byte, LSB first) and
// its echoes come back in one read, instead of one exchange per slot. Relies on the port's input queue
// holding a whole block's echoes, which the 255-byte queue does for blocks of up to 31 bytes.
#include <cstring>
#include <memory>
#include <new>

#include "onewire/link_internal.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace {

using namespace zorvane;
using onewire::kSlotsPerByte;
using onewire::setStatus;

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
    std::int32_t id = 0;
    if (!onewire::resolveOpen(port, id)) return 0;
    Scratch scratch = allocateScratch(count);
    if (!scratch) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }

    const std::int32_t slots = slotCount(count);
    onewire::expandSlots(buffer, count, scratch.get());
    if (platform::serialWrite(id, scratch.get(), slots) != slots) {
        OneWireFlushInput(id);
        setStatus(OW_ERR_EXCHANGE);
        return 0;
    }
    if (!onewire::collectEchoes(id, slots, onewire::blockTimeoutMs(count), platform::clockMs(),
                                onewire::Settle::no))
        return 0;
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
    std::int32_t id = 0;
    if (!onewire::resolveOpen(port, id)) return 0;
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
        OneWireFlushInput(id);  // the echoes of what did go out must not reach the next call
        setStatus(OW_ERR_EXCHANGE);
        return 0;
    }
    if (!onewire::collectEchoes(id, slots, onewire::blockTimeoutMs(count), startMs,
                                onewire::Settle::forSurplus))
        return 0;
    std::memset(scratch.get(), 0x00, static_cast<std::size_t>(slots));
    if (platform::serialRead(id, scratch.get(), slots) != slots) {
        setStatus(OW_ERR_EXCHANGE);
        return 0;
    }

    // Only now is every echo in hand, so the caller's buffer never holds half a block.
    onewire::decodeSlots(scratch.get(), slots, buffer);
    return 1;
}
