// What the link's files share and nobody outside the link sees: the one place that writes the status
// register, the one bounded wait every echo goes through, and the link's timing constants.
#pragma once

#include <cstdint>

#include "onewire/onewire.h"

namespace zorvane::onewire {

// Echo waits, from the moment the last character of a burst was handed to the port.
inline constexpr std::int32_t kResetTimeoutMs = 32;  // 0xF0 at 9600 baud is on the wire for 1.04 ms
inline constexpr std::uint32_t kResetPollSleepMs = 2;
inline constexpr std::int32_t kSlotTimeoutMs = 36;  // one slot character takes 87 us at 115200 baud
inline constexpr std::uint32_t kSlotYieldSleepMs = 1;
inline constexpr std::uint32_t kBlockYieldSleepMs = 2;
// A block of `count` bytes may take 2 ms per byte on top of the single slot's margin.
inline constexpr std::int32_t blockTimeoutMs(std::int32_t count) {
    return count * 2 + kSlotTimeoutMs;
}
// DTR/RTS power the adapter on many designs: let them settle after raising them at open.
inline constexpr std::uint32_t kLineSettleMs = 20;

// Slot characters: 0xFF is a write-1 or read slot, 0x00 a write-0 slot.
inline constexpr std::uint8_t kSlotOne = 0xFF;
inline constexpr std::uint8_t kSlotZero = 0x00;
inline constexpr std::uint8_t kResetChar = 0xF0;

// Block sizes the link accepts: at least one byte and below a million.
inline constexpr std::int32_t kMaxBlockBytes = 999'999;
// Every scratch buffer of slot characters carries two spare bytes.
inline constexpr std::int32_t kScratchSpare = 2;

void setStatus(std::int32_t code);

inline bool optionSet(std::uint32_t bit) {
    return (OneWireOptions & bit) != 0;
}

// Polls the waiting count of `id` until at least `want` bytes wait or `timeoutMs` have passed since the
// call, sleeping `sleepMs` (0: none) at the start of every pass. Returns the count seen at the last poll.
// The elapsed time is int32_t(now - start), so a wrap of the 32-bit clock does not disturb it.
std::int32_t waitForInput(std::int32_t id, std::int32_t want, std::int32_t timeoutMs, std::uint32_t sleepMs);

}  // namespace zorvane::onewire
