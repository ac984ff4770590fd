#include "tools/service/history_clock.h"

#include <algorithm>

namespace zorvane::service {

std::optional<ClockStep> PurgeClock::open(std::optional<std::int64_t> storedMs,
                                          std::optional<std::int64_t> newestMs, std::int64_t wallMs,
                                          std::int64_t steadyMs) {
    lastWallMs_ = wallMs;
    lastSteadyMs_ = steadyMs;
    referenceMs_.reset();
    if (!newestMs) return std::nullopt;
    if (!storedMs) {
        referenceMs_ = std::min(*newestMs, wallMs);
    } else {
        const std::int64_t gap = wallMs - *storedMs;
        referenceMs_ = std::min(*newestMs, gap >= 0 && gap <= kClockStepMs ? wallMs : *storedMs);
    }
    const std::int64_t ahead = wallMs - *newestMs;
    if (ahead > kClockStepMs || ahead < -kClockStepMs) return ClockStep{wallMs, ahead, true};
    return std::nullopt;
}

std::optional<ClockStep> PurgeClock::observe(std::optional<std::int64_t> newestMs, std::int64_t wallMs,
                                             std::int64_t steadyMs) {
    const std::int64_t ran = std::max<std::int64_t>(0, steadyMs - lastSteadyMs_);
    const std::int64_t drift = (wallMs - lastWallMs_) - ran;
    lastWallMs_ = wallMs;
    lastSteadyMs_ = steadyMs;
    if (newestMs)
        referenceMs_ = referenceMs_ ? std::min(*newestMs, *referenceMs_ + ran) : std::min(*newestMs, wallMs);
    if (drift > kClockStepMs || drift < -kClockStepMs) return ClockStep{wallMs, drift, false};
    return std::nullopt;
}

std::optional<std::int64_t> PurgeClock::cut(int days, std::int64_t wallMs) const {
    if (!referenceMs_) return std::nullopt;
    return std::min(*referenceMs_, wallMs) - days * kMsPerDay;
}

}  // namespace zorvane::service
