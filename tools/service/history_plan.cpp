#include "tools/service/history_plan.h"

#include <algorithm>

#include "tools/service/history_rollup.h"

namespace zorvane::service {
namespace {

// from..to at level i: the whole steps from the level, the ends from the finer ones.
void emit(std::size_t i, std::int64_t from, std::int64_t to, std::vector<HistorySegment>& out) {
    if (from > to) return;
    if (i == kRawLevel) {
        out.push_back({i, from, to});
        return;
    }
    const std::int64_t step = kHistoryLevels[i].stepMs;
    const std::int64_t first = stepStart(from + step - 1, step);  // the first step that starts in range
    const std::int64_t end = stepStart(to + 1, step);             // where the last whole step ends
    if (first >= end) return emit(i - 1, from, to, out);
    emit(i - 1, from, first - 1, out);
    out.push_back({i, first, end - 1});
    emit(i - 1, end, to, out);
}

// The same, with what level i no longer keeps taken from the coarser levels.
void serve(std::size_t i, std::int64_t from, std::int64_t to, const KeptFrom& keptFrom,
           std::vector<HistorySegment>& out) {
    const auto& kept = keptFrom[i];
    if (kept && from < *kept && i + 1 < kLevelCount) {
        serve(i + 1, from, std::min(to, *kept - 1), keptFrom, out);
        from = *kept;
    }
    emit(i, from, to, out);
}

}  // namespace

std::size_t chooseLevel(std::int64_t firstMs, std::int64_t lastMs, std::size_t maxPoints) {
    const std::int64_t buckets = static_cast<std::int64_t>(std::max<std::size_t>(1, maxPoints / 3));
    const std::int64_t bucketMs = (lastMs - firstMs + 1) / buckets;
    std::size_t level = kRawLevel;
    for (std::size_t i = 1; i < kLevelCount; ++i)
        if (kHistoryLevels[i].stepMs <= bucketMs) level = i;
    return level;
}

std::vector<HistorySegment> planSegments(std::size_t level, std::int64_t fromMs, std::int64_t toMs,
                                         const KeptFrom& keptFrom) {
    std::vector<HistorySegment> out;
    serve(level, fromMs, toMs, keptFrom, out);
    return out;
}

}  // namespace zorvane::service
