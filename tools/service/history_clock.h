// The time the history's purge counts back from, safe from steps of the wall clock. It is the newest stored
// reading at most, and it moves on only by the time the service has seen pass on its monotonic clock (and,
// at a start, by a gap of at most a day since it was last kept: a restart, a night off). So a clock set
// 400 days ahead deletes nothing: the rows it writes are newer, but the reference has not moved; and the
// cut is never past the wall clock's own, so after a step back the rows written since are kept too.
// Any step of more than a day either way is reported once, for the log and /api/health.
#pragma once

#include <cstdint>
#include <optional>

namespace zorvane::service {

inline constexpr std::int64_t kMsPerDay = 86'400'000;
// A wall clock that moved this much more or less than the monotonic one was set, not ticking.
inline constexpr std::int64_t kClockStepMs = kMsPerDay;

struct ClockStep {
    std::int64_t atMs = 0;    // the wall time when it was seen
    std::int64_t stepMs = 0;  // forward > 0, back < 0
    bool atStart = false;     // seen against the newest stored reading when the file was opened
};

class PurgeClock {
  public:
    // The file was opened: the reference it keeps (none in a new or an older file) and its newest reading.
    std::optional<ClockStep> open(std::optional<std::int64_t> storedMs, std::optional<std::int64_t> newestMs,
                                  std::int64_t wallMs, std::int64_t steadyMs);
    // After each write: the newest stored reading then.
    std::optional<ClockStep> observe(std::optional<std::int64_t> newestMs, std::int64_t wallMs,
                                     std::int64_t steadyMs);

    // Rows older than this go for a retention of `days`; none while nothing is stored.
    std::optional<std::int64_t> cut(int days, std::int64_t wallMs) const;
    std::optional<std::int64_t> reference() const { return referenceMs_; }

  private:
    std::optional<std::int64_t> referenceMs_;
    std::int64_t lastWallMs_ = 0, lastSteadyMs_ = 0;
};

}  // namespace zorvane::service
