// What the history keeps of a sensor over one step of time (a minute, an hour) besides its rows: the good
// readings' count and sum, the lowest and the highest with the time of each, and the failed reads with the
// first one's time. Merging is order-free, so rounds written late, rows copied from an older file and rows
// added one at a time all give the same rollup.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/service/history_point.h"

namespace zorvane::service {

// Temperatures are stored as counts of 1/16 °C: the sensor's own unit, so every reading it gives is exact
// (1/100 °C would round 0.0625 steps) and fits 16 bits.
inline constexpr double kCountsPerDegree = 16.0;

struct Rollup {
    std::int64_t count = 0;  // good readings
    std::int64_t sum = 0;    // of their counts
    std::int32_t lowest = 0, highest = 0;
    std::int64_t lowestMs = 0, highestMs = 0;  // meaningful while count > 0
    std::int64_t failures = 0;
    std::int64_t failureMs = 0;  // the first failed read's time, meaningful while failures > 0

    // One reading: its count, none for a failed read.
    void add(std::int64_t timeMs, std::optional<std::int32_t> value);
    void merge(const Rollup& other);

    // The points it stands for in a chart, in time order: the lowest and the highest reading (one point when
    // they are the same reading) and the first failure as a gap. Each is a reading that was taken.
    void appendPoints(std::vector<HistoryPoint>& out) const;

    bool operator==(const Rollup&) const = default;
};

// The start of the step of `stepMs` that holds `timeMs` (before 1970 too).
inline std::int64_t stepStart(std::int64_t timeMs, std::int64_t stepMs) {
    const std::int64_t r = timeMs % stepMs;
    return timeMs - (r < 0 ? r + stepMs : r);
}

}  // namespace zorvane::service
