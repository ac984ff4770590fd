/*
 * Rounds the time since the start up to whole periods and steps past the period last taken.
 */
#include "tools/cli/log_schedule.h"

#include <algorithm>

namespace zorvane::cli {

std::uint64_t LogSchedule::nextPeriod(std::uint64_t nowUs) const {
    const std::uint64_t sinceStart = nowUs > startUs_ ? nowUs - startUs_ : 0;
    // With a 10 s period, 25 s gives 3 and exactly 20 s gives 2; the period must not be zero.
    const std::uint64_t due = (sinceStart + periodUs_ - 1) / periodUs_;
    return anyTaken_ ? std::max(due, taken_ + 1) : due;
}

}  // namespace zorvane::cli
