// Bursts of slot characters that mix writes and reads: a ROM command, its code and a function command go
// out together with the read slots that follow them, so the whole exchange costs one round trip through a
// USB converter instead of one per block. Relies on a burst's echoes fitting the 255-byte input queue.
#include <array>
#include <cstring>

#include "common/uart_timing.h"
#include "onewire/link_internal.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace zorvane::onewire {

namespace {

// The last true echo of a burst cannot be in before its last character has left the wire. A count that
// is complete sooner than that, by more than half a character, holds an echo that came twice, and the
// true one is still on its way: only then is the settle for a surplus worth its two character times,
// which a search would otherwise pay at each of its 65 round trips.
bool completeTooSoon(std::uint64_t startUs, std::int32_t count) {
    const std::uint64_t wireUs = wireNs(static_cast<std::uint64_t>(count), OW_DATA_SPEED) / 1000;
    const std::uint64_t halfCharacterUs = characterNs(OW_DATA_SPEED) / 2000;
    return platform::clockUs() - startUs + halfCharacterUs < wireUs;
}

}  // namespace

bool exchangeSlots(std::int32_t id, std::uint8_t* chars, std::int32_t count) {
    // The timeout covers the write of the burst as well as its echoes.
    const std::uint32_t startMs = platform::clockMs();
    const std::uint64_t startUs = platform::clockUs();
    if (platform::serialWrite(id, chars, count) != count) {
        OneWireFlushInput(id);
        setStatus(OW_ERR_EXCHANGE);
        return false;
    }
    const std::int32_t spannedBytes = (count + kSlotsPerByte - 1) / kSlotsPerByte;
    if (!collectEchoes(id, count, blockTimeoutMs(spannedBytes), startMs, Settle::no)) return false;
    if (completeTooSoon(startUs, count) && surplusArrives(id, count)) {
        OneWireFlushInput(id);
        setStatus(OW_ERR_EXCHANGE);
        return false;
    }
    if (platform::serialRead(id, chars, count) != count) {
        OneWireFlushInput(id);
        setStatus(OW_ERR_EXCHANGE);
        return false;
    }
    return true;
}

bool writeThenRead(std::int32_t id, const std::uint8_t* out, std::int32_t outBytes, std::uint8_t* in,
                   std::int32_t inSlots) {
    if (outBytes < 0 || inSlots < 0 || outBytes * kSlotsPerByte + inSlots > kMaxBurstSlots) {
        setStatus(OW_ERR_ARGUMENT);
        return false;
    }
    const std::int32_t written = outBytes * kSlotsPerByte;
    const std::int32_t count = written + inSlots;
    if (count < 1) {
        setStatus(OW_ERR_ARGUMENT);
        return false;
    }
    std::array<std::uint8_t, kMaxBurstSlots> chars{};
    std::array<std::uint8_t, kMaxBurstSlots> sent{};
    expandSlots(out, outBytes, chars.data());
    std::memset(chars.data() + written, kSlotOne, static_cast<std::size_t>(inSlots));
    sent = chars;
    if (!exchangeSlots(id, chars.data(), count)) return false;
    // A write-1 slot that comes back with zero bits had a device holding the line: our bytes did not
    // reach the bus as sent.
    if (std::memcmp(chars.data(), sent.data(), static_cast<std::size_t>(written)) != 0) {
        setStatus(OW_ERR_EXCHANGE);
        return false;
    }
    if (inSlots > 0) decodeSlots(chars.data() + written, inSlots, in);
    return true;
}

}  // namespace zorvane::onewire
