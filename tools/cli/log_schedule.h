// When `log` takes its readings: at start + k × period, on the monotonic clock. A round that runs past
// the next start time makes that period (and any other it overran) skipped, not queued, so the log never
// falls behind its schedule and never bunches readings up.
#pragma once

#include <cstdint>

namespace zorvane::cli {

class LogSchedule {
  public:
    LogSchedule(std::uint64_t startUs, std::uint64_t periodUs) : startUs_(startUs), periodUs_(periodUs) {}

    // The index k of the first period starting at or after `nowUs` and after the period last taken.
    std::uint64_t nextPeriod(std::uint64_t nowUs) const;
    std::uint64_t periodStartUs(std::uint64_t k) const { return startUs_ + k * periodUs_; }
    // Marks period k as taken.
    void take(std::uint64_t k) {
        taken_ = k;
        anyTaken_ = true;
    }

  private:
    std::uint64_t startUs_;
    std::uint64_t periodUs_;
    std::uint64_t taken_ = 0;
    bool anyTaken_ = false;
};

}  // namespace zorvane::cli
