#include "tools/service/downsample.h"

#include <algorithm>

namespace zorvane::service {

std::vector<HistoryPoint> downsampleMinMax(const std::vector<HistoryPoint>& points, std::size_t maxPoints) {
    if (points.size() <= maxPoints) return points;
    if (maxPoints < 3) maxPoints = 3;
    // Each bucket gives at most three points: its minimum, its maximum and one gap.
    const std::size_t buckets = maxPoints / 3;
    const std::int64_t first = points.front().timeMs;
    const std::int64_t span = points.back().timeMs - first + 1;
    std::vector<HistoryPoint> out;
    out.reserve(buckets * 3);
    std::size_t i = 0;
    for (std::size_t b = 0; b < buckets && i < points.size(); ++b) {
        // A double holds any span of milliseconds a history has (2^53 ms is 285 000 years) exactly enough.
        const auto end =
            first + static_cast<std::int64_t>(static_cast<double>(span) * static_cast<double>(b + 1) /
                                              static_cast<double>(buckets));
        const HistoryPoint* low = nullptr;
        const HistoryPoint* high = nullptr;
        const HistoryPoint* gap = nullptr;
        for (; i < points.size() && (points[i].timeMs < end || b + 1 == buckets); ++i) {
            const HistoryPoint& p = points[i];
            if (!p.celsius) {
                if (!gap) gap = &p;
                continue;
            }
            if (!low || *p.celsius < *low->celsius) low = &p;
            if (!high || *p.celsius > *high->celsius) high = &p;
        }
        std::vector<const HistoryPoint*> kept;
        for (const HistoryPoint* p : {low, high, gap})
            if (p && std::find(kept.begin(), kept.end(), p) == kept.end()) kept.push_back(p);
        std::sort(kept.begin(), kept.end());  // all point into `points`, which is in time order
        for (const HistoryPoint* p : kept) out.push_back(*p);
    }
    return out;
}

}  // namespace zorvane::service
