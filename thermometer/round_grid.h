// The grid rounds fall on: start + k × period on the monotonic clock. A slot that has passed by more than
// a moment when its round could start is skipped and counted, never run late, so the rounds never drift
// and never bunch up after a stall.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zorvane::thermometer {

class RoundGrid {
  public:
    RoundGrid(std::uint64_t startUs, std::uint64_t periodUs) : startUs_(startUs), periodUs_(periodUs) {}

    std::uint64_t slotStartUs(std::uint64_t k) const { return startUs_ + k * periodUs_; }

    // The slot to take next at `nowUs`: the first after the one last taken that has not begun more than
    // lateUs() ago. Slot 0 at the start itself is taken at once.
    std::uint64_t next(std::uint64_t nowUs) const {
        const std::uint64_t first = anyTaken_ ? taken_ + 1 : 0;
        if (nowUs <= slotStartUs(first) + lateUs()) return first;
        // The slot that began last at nowUs - lateUs(), or the one after it.
        const std::uint64_t k = (nowUs - lateUs() - startUs_ + periodUs_ - 1) / periodUs_;
        return std::max(first, k);
    }

    // Marks slot k taken; the slots between the previous one and k count as skipped.
    void take(std::uint64_t k) {
        skipped_ += k - (anyTaken_ ? taken_ + 1 : 0);
        taken_ = k;
        anyTaken_ = true;
    }

    std::uint64_t skipped() const { return skipped_; }

    // How late a round may still start in its slot: a sleep's overshoot on a loaded machine, never more
    // than half a period.
    std::uint64_t lateUs() const { return std::min<std::uint64_t>(kLateUs, periodUs_ / 2); }

  private:
    static constexpr std::uint64_t kLateUs = 100'000;

    std::uint64_t startUs_;
    std::uint64_t periodUs_;
    std::uint64_t taken_ = 0;
    bool anyTaken_ = false;
    std::uint64_t skipped_ = 0;
};

}  // namespace zorvane::thermometer
