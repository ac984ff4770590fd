// The longest each link operation may block, on the virtual clock, built from the waits it runs.
// A bounded wait ends at the first poll that finds its timeout passed. Its start is a whole-millisecond
// reading that never runs ahead of the true time, so the timeout has passed at most `timeout` ms after
// the call, and the pass that notices it ends one sleep and one poll later: timeout + sleep + poll.
// Outside the waits only polls of the waiting count (flushes, the final count checks) and the link's
// fixed sleeps cost virtual time; writing costs none, the echoes are only scheduled.
#pragma once

#include <cstdint>

namespace zorvane::testing {

inline constexpr std::uint64_t kNsPerMs = 1'000'000;

// The link's timing, restated from what the line must tolerate.
inline constexpr std::uint32_t kResetTimeoutMs = 32;
inline constexpr std::uint32_t kResetSleepMs = 2;  // the reset loop sleeps on every pass
inline constexpr std::uint32_t kSlotTimeoutMs = 36;
inline constexpr std::uint32_t kSettleMs = 20;  // after raising DTR/RTS at open
inline constexpr std::uint32_t blockTimeoutMs(std::uint32_t bytes) {
    return 2 * bytes + 36;
}
// Polls outside the waits: resolve's flush, the flush before a reset, the final count check and the
// flush after a mismatch; a generous fixed number per operation and per wait.
inline constexpr std::uint64_t kPollsPerOperation = 16;
inline constexpr std::uint64_t kPollsPerWait = 4;

class Budget {
  public:
    Budget(std::uint64_t pollCostNs, bool yield) : pollNs_(pollCostNs), yield_(yield) {
        ns_ = kPollsPerOperation * pollNs_;
    }

    Budget& wait(std::uint32_t timeoutMs, std::uint32_t sleepMs, int times = 1) {
        for (int i = 0; i < times; ++i)
            ns_ += (timeoutMs + sleepMs) * kNsPerMs + (1 + kPollsPerWait) * pollNs_;
        return *this;
    }
    Budget& sleep(std::uint32_t ms) {
        ns_ += ms * kNsPerMs;
        return *this;
    }

    Budget& reset() { return wait(kResetTimeoutMs, kResetSleepMs); }
    Budget& slots(int count) { return wait(kSlotTimeoutMs, yield_ ? 1 : 0, count); }
    Budget& block(std::uint32_t bytes) { return wait(blockTimeoutMs(bytes), yield_ ? 2 : 0); }

    // The thermometer commands and the operations built from slots.
    Budget& open() { return sleep(kSettleMs).slots(8); }  // the wake-up byte: eight slots at most
    Budget& resetSkipRom() { return reset().block(1); }
    Budget& resetReadRom() { return reset().block(9); }  // the command and the code's read slots in one burst
    Budget& readScratchpad() { return block(1).block(9); }
    Budget& convertT(std::uint32_t waitMs) { return block(1).sleep(waitMs); }
    // A search pass: reset, the command byte, then per bit two read slots and one direction slot.
    Budget& search() { return reset().block(1).slots(64 * 3); }
    // Reset, then Match ROM, the code, Read Scratchpad and the nine bytes' read slots in one burst.
    Budget& matchReadScratchpad() { return reset().block(1 + 8 + 1 + 9); }
    // A tick at its longest, the first on a port: reset + Read ROM (one burst of nine bytes) to learn the
    // code, reset + Match ROM + Read Scratchpad, then reset + Read ROM + Convert T. Later ticks read by the
    // code the conversion step kept, without the first Read ROM.
    Budget& tick() { return resetReadRom().matchReadScratchpad().resetReadRom().convertT(0); }

    std::uint64_t ns() const { return ns_; }

  private:
    std::uint64_t pollNs_;
    bool yield_;
    std::uint64_t ns_ = 0;
};

}  // namespace zorvane::testing
