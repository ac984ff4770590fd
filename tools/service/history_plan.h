// Which rows answer a request for a sensor's history. The history keeps each reading (raw) and rollups per
// minute and per hour; a request reads the coarsest level whose step still fits the chart's buckets, the ends
// of its range that do not fill a whole step from the finer levels, and any part older than a level keeps
// from the coarser one. So a year at 1000 points reads hours, a few minutes and a few rows at its ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zorvane::service {

struct HistoryLevel {
    const char* table;
    const char* timeColumn;  // the key's time: a reading's, or the start of the rollup's step
    std::int64_t stepMs;     // 0 for the readings themselves
};

inline constexpr std::size_t kRawLevel = 0;
inline constexpr std::array<HistoryLevel, 3> kHistoryLevels = {{
    {"samples", "time_ms", 0},
    {"minutes", "start_ms", 60'000},
    {"hours", "start_ms", 3'600'000},
}};
inline constexpr std::size_t kLevelCount = kHistoryLevels.size();

// Per level, the time before which its rows were purged (none while nothing was).
using KeptFrom = std::array<std::optional<std::int64_t>, kLevelCount>;

// A stretch of one level, both ends included; at a rollup level it is whole steps.
struct HistorySegment {
    std::size_t level = kRawLevel;
    std::int64_t fromMs = 0, toMs = 0;

    bool operator==(const HistorySegment&) const = default;
};

// The coarsest level whose step is no longer than one of the chart's buckets (the span from the first to
// the last reading cut into maxPoints / 3, as the thinning does).
std::size_t chooseLevel(std::int64_t firstMs, std::int64_t lastMs, std::size_t maxPoints);

// The segments, in time order, that cover from..to at `level`.
std::vector<HistorySegment> planSegments(std::size_t level, std::int64_t fromMs, std::int64_t toMs,
                                         const KeptFrom& keptFrom);

}  // namespace zorvane::service
