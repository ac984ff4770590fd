// What the link's files share and nobody outside the link sees: the one place that writes the status
// register, the one bounded wait every echo goes through, and the link's timing constants.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "common/onewire_protocol.h"
#include "common/uart_timing.h"
#include "onewire/onewire.h"

// The public header spells its facts out, so that it stands alone where it is installed; these hold them
// to the one definition the bus model answers by.
static_assert(OW_DATA_SPEED == zorvane::kDataBaud && OW_RESET_SPEED == zorvane::kResetBaud,
              "the link's speeds and the UART timing disagree");
static_assert(OW_SCRATCHPAD_BYTES == zorvane::kScratchpadBytes, "the scratchpad's size disagrees");
static_assert(OW_CMD_SEARCH_ROM == zorvane::kCmdSearchRom &&
                  OW_CMD_ALARM_SEARCH == zorvane::kCmdAlarmSearch &&
                  OW_CMD_SKIP_ROM == zorvane::kCmdSkipRom && OW_CMD_READ_ROM == zorvane::kCmdReadRom &&
                  OW_CMD_MATCH_ROM == zorvane::kCmdMatchRom,
              "the ROM commands disagree");
static_assert(OW_CMD_CONVERT_T == zorvane::kCmdConvertT &&
                  OW_CMD_READ_SCRATCHPAD == zorvane::kCmdReadScratchpad &&
                  OW_CMD_READ_POWER_SUPPLY == zorvane::kCmdReadPowerSupply &&
                  OW_CMD_WRITE_SCRATCHPAD == zorvane::kCmdWriteScratchpad &&
                  OW_CMD_COPY_SCRATCHPAD == zorvane::kCmdCopyScratchpad &&
                  OW_CMD_RECALL_EEPROM == zorvane::kCmdRecallEeprom,
              "the function commands disagree");

namespace zorvane::onewire {

// Echo waits, from the moment the last character of a burst was handed to the port. An echo is due one
// wire time after its character, but a USB adapter holds a short reply until its latency timer runs out
// (16 ms by default: a round trip measures about 14 ms there, 1 ms with low latency), and the waiting
// thread may lose a scheduler tick on top (15.6 ms on Windows, 4 ms on Linux at 250 Hz).
//
// The reset: 0xF0 is 1.04 ms on the wire at 9600 baud; with the 14 ms round trip and a 15.6 ms tick that
// is 30.6 ms, and 1.4 ms of margin gives 32 ms.
inline constexpr std::int32_t kResetTimeoutMs = 32;
// The reset's echo needs 1.04 ms on the wire: a 2 ms sleep per pass looks once it can be in, and the
// loop costs no CPU at a speed where polling gains nothing.
inline constexpr std::uint32_t kResetPollSleepMs = 2;
// One slot: 87 us on the wire at 115200 baud; with the round trip and the tick that is 29.7 ms. The
// margin is wider than the reset's, 6.3 ms (the full 16 ms timer and a Linux tick besides), because every
// block timeout builds on this one: 36 ms.
inline constexpr std::int32_t kSlotTimeoutMs = 36;
// Yielding waits sleep the clock's resolution per pass in a slot, twice that in a block, whose burst is
// longer (0.69 ms per byte) and whose echoes come back in one USB packet anyway.
inline constexpr std::uint32_t kSlotYieldSleepMs = 1;
inline constexpr std::uint32_t kBlockYieldSleepMs = 2;
// A block of `count` bytes: each byte's eight slots are 0.69 ms on the wire, so 2 ms per byte is their
// wire time with nearly twice as much again for a driver that feeds the UART in pieces; the single slot's
// 36 ms on top covers the latency and the tick, which a burst pays once.
inline constexpr std::int32_t blockTimeoutMs(std::int32_t count) {
    return count * 2 + kSlotTimeoutMs;
}
// DTR/RTS power the adapter on many designs: its supply (a regulator and the capacitor behind the lines)
// needs a few milliseconds to come up after they rise at open; 20 ms leaves ample margin and costs an
// open nothing a user notices.
inline constexpr std::uint32_t kLineSettleMs = 20;

// Slot characters: 0xFF is a write-1 or read slot, 0x00 a write-0 slot.
inline constexpr std::uint8_t kSlotOne = 0xFF;
inline constexpr std::uint8_t kSlotZero = 0x00;
inline constexpr std::uint8_t kResetChar = 0xF0;
inline constexpr std::int32_t kSlotsPerByte = 8;
using zorvane::kRomBytes;
using zorvane::kScratchpadBytes;

// Expands `count` bytes into their slot characters, LSB first, at `chars`.
inline void expandSlots(const std::uint8_t* bytes, std::int32_t count, std::uint8_t* chars) {
    for (std::int32_t i = 0; i < count * kSlotsPerByte; ++i) {
        const bool one = (bytes[i / kSlotsPerByte] >> (i % kSlotsPerByte)) & 1;
        chars[i] = one ? kSlotOne : kSlotZero;
    }
}

// Builds bits from the echoes of `slots` read slots, LSB first, into (slots + 7) / 8 bytes at `bytes`.
inline void decodeSlots(const std::uint8_t* echoes, std::int32_t slots, std::uint8_t* bytes) {
    for (std::int32_t i = 0; i < slots; ++i) {
        if (i % kSlotsPerByte == 0) bytes[i / kSlotsPerByte] = 0;
        // A device holding the line low during a read slot clears some bits: only an intact 0xFF is a 1.
        if (echoes[i] == kSlotOne)
            bytes[i / kSlotsPerByte] |= static_cast<std::uint8_t>(1u << (i % kSlotsPerByte));
    }
}

// Match ROM, the code and `function`, as they go out after the reset.
inline std::array<std::uint8_t, kRomBytes + 2> matchRom(const std::uint8_t* rom, std::uint8_t function) {
    std::array<std::uint8_t, kRomBytes + 2> out{};
    out[0] = OW_CMD_MATCH_ROM;
    std::memcpy(out.data() + 1, rom, kRomBytes);
    out[kRomBytes + 1] = function;
    return out;
}

// Block sizes the link accepts: at least one byte and below a million.
inline constexpr std::int32_t kMaxBlockBytes = 999'999;
// Every scratch buffer of slot characters carries two bytes past what its call moves. Nothing reads or
// writes them: they keep a count that is off by one or two (ours, or a driver's writing past what it was
// asked for) inside memory the link owns, at the cost of two bytes per call.
inline constexpr std::int32_t kScratchSpare = 2;

void setStatus(std::int32_t code);

inline bool optionSet(std::uint32_t bit) {
    return (OneWireOptions & bit) != 0;
}

// How every operation on a caller's port starts: resolves `port` as OneWireResolvePort does (status 0 and
// the input queue flushed); true with the identifier in `id`, false with status 1 when no port is open.
bool resolveOpen(std::int32_t port, std::int32_t& id);

// Polls the waiting count of `id` until at least `want` bytes wait or `timeoutMs` have passed since the
// clock read `startMs`, sleeping `sleepMs` (0: none) at the start of every pass. Returns the count seen at
// the last poll. The elapsed time is int32_t(now - start), so a wrap of the 32-bit clock does not disturb
// it. A wait that began earlier than the call (a block's, whose timeout covers its write) passes its own
// start: a second reading would let a millisecond tick between the two lengthen the wait by one.
std::int32_t waitForInput(std::int32_t id, std::int32_t want, std::uint32_t startMs, std::int32_t timeoutMs,
                          std::uint32_t sleepMs);
// The same wait counted from the call.
std::int32_t waitForInput(std::int32_t id, std::int32_t want, std::int32_t timeoutMs, std::uint32_t sleepMs);

// Whether a burst's echo wait also watches for a surplus echo once the count is complete.
enum class Settle { no, forSurplus };

// True when more than `slots` echoes show up within two character times (the settle for a surplus).
bool surplusArrives(std::int32_t id, std::int32_t slots);

// Waits for the echoes of a burst of `slots` characters until `timeoutMs`, counted from `startMs`, has
// passed; true when exactly `slots` echoes wait. Anything else (too few, or a surplus) is flushed with
// status 3. Sleeps between polls as a block does when OW_OPT_YIELD is set.
bool collectEchoes(std::int32_t id, std::int32_t slots, std::int32_t timeoutMs, std::uint32_t startMs,
                   Settle settle);

// A burst of slot characters with the echo checks of a block: writes `count` characters from `chars`,
// waits for exactly `count` echoes within the block timeout of the whole bytes they span, and reads them
// back into `chars`. False with status 3 (the input queue flushed) on a short write or a missing or
// surplus echo; the settle for a surplus runs only when the count came in sooner than the burst's wire
// time allows. `count` is 1..kMaxBurstSlots: one burst's echoes must fit the port's input queue.
inline constexpr std::int32_t kMaxBurstSlots = 255;
bool exchangeSlots(std::int32_t id, std::uint8_t* chars, std::int32_t count);

// One burst that writes `outBytes` bytes and then reads `inSlots` bits with read slots. The written part's
// echoes must come back as sent: a device pulling the line low during our write is a collision (status 3).
// On success `in` receives the bits read, LSB first, in (inSlots + 7) / 8 bytes; otherwise it is untouched.
bool writeThenRead(std::int32_t id, const std::uint8_t* out, std::int32_t outBytes, std::uint8_t* in,
                   std::int32_t inSlots);

// Reset with presence on a resolved identifier, leaving the port at slot speed: a presence seen while
// the switch back to slot speed failed (status 4) leaves the port at 9600 baud, where nothing can follow,
// so that counts as a failed reset.
bool resetWithPresence(std::int32_t id);
// Resolves `port` and resets with presence as above: true with the resolved identifier in `id`.
bool resolveAndReset(std::int32_t port, std::int32_t& id);

}  // namespace zorvane::onewire
