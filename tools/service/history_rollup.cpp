#include "tools/service/history_rollup.h"

#include <algorithm>

namespace zorvane::service {

void Rollup::add(std::int64_t timeMs, std::optional<std::int32_t> value) {
    Rollup one;
    if (value) {
        one.count = 1;
        one.sum = *value;
        one.lowest = one.highest = *value;
        one.lowestMs = one.highestMs = timeMs;
    } else {
        one.failures = 1;
        one.failureMs = timeMs;
    }
    merge(one);
}

void Rollup::merge(const Rollup& other) {
    if (other.count > 0) {
        // Of equal values the earlier reading is kept, as the chart's thinning keeps the first of a stretch.
        if (count == 0 || other.lowest < lowest || (other.lowest == lowest && other.lowestMs < lowestMs)) {
            lowest = other.lowest;
            lowestMs = other.lowestMs;
        }
        if (count == 0 || other.highest > highest ||
            (other.highest == highest && other.highestMs < highestMs)) {
            highest = other.highest;
            highestMs = other.highestMs;
        }
        count += other.count;
        sum += other.sum;
    }
    if (other.failures > 0) {
        if (failures == 0 || other.failureMs < failureMs) failureMs = other.failureMs;
        failures += other.failures;
    }
}

void Rollup::appendPoints(std::vector<HistoryPoint>& out) const {
    const std::size_t first = out.size();
    if (count > 0) {
        out.push_back({lowestMs, lowest / kCountsPerDegree});
        if (highestMs != lowestMs) out.push_back({highestMs, highest / kCountsPerDegree});
    }
    if (failures > 0) out.push_back({failureMs, std::nullopt});
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
              [](const HistoryPoint& a, const HistoryPoint& b) { return a.timeMs < b.timeMs; });
}

}  // namespace zorvane::service
