/*
 * Streams rows through one bucket at a time: add() works out a row's bucket and updates the
 * candidates in low_, high_ and gap_, and flush() moves them to out_ when the bucket changes. Rows
 * must come in time order, since a bucket is never reopened. finish() must be called last and
 * once, as it flushes the final bucket and gives out_ away.
 */
#include "tools/service/downsample.h"

#include <algorithm>

namespace zorvane::service {

MinMaxDownsampler::MinMaxDownsampler(std::int64_t firstMs, std::int64_t lastMs, std::size_t count,
                                     std::size_t maxPoints)
    : thin_(count > maxPoints), firstMs_(firstMs) {
    // Each bucket gives at most three points: its minimum, its maximum and one gap.
    buckets_ = std::max<std::size_t>(1, maxPoints / 3);
    // A double holds any span of milliseconds a history has (2^53 ms is 285 000 years) exactly enough.
    span_ = static_cast<double>(lastMs - firstMs) + 1;
    out_.reserve(thin_ ? buckets_ * 3 : count);
}

void MinMaxDownsampler::add(const HistoryPoint& point) {
    const std::size_t order = seen_++;
    if (!thin_) {
        out_.push_back(point);
        return;
    }
    // With times 0 to 5999 and two buckets span_ is 6000, so 2999 falls in bucket 0 and 3000 in
    // bucket 1. The extra 1 in span_ keeps the last row below buckets_.
    const double at = static_cast<double>(point.timeMs - firstMs_) * static_cast<double>(buckets_) / span_;
    const std::size_t bucket = std::min(buckets_ - 1, static_cast<std::size_t>(std::max(0.0, at)));
    if (bucket != bucket_) {
        flush();
        bucket_ = bucket;
    }
    const Kept kept{point, order};
    if (!point.celsius) {
        if (!gap_) gap_ = kept;
        return;
    }
    if (!low_ || *point.celsius < *low_->point.celsius) low_ = kept;
    if (!high_ || *point.celsius > *high_->point.celsius) high_ = kept;
}

void MinMaxDownsampler::flush() {
    std::vector<Kept> kept;
    // A lone reading is both low_ and high_; comparing `order` keeps it from coming out twice.
    for (const auto& k : {low_, high_, gap_})
        if (k && std::none_of(kept.begin(), kept.end(), [&](const Kept& o) { return o.order == k->order; }))
            kept.push_back(*k);
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.order < b.order; });
    for (const Kept& k : kept) out_.push_back(k.point);
    low_.reset();
    high_.reset();
    gap_.reset();
}

std::vector<HistoryPoint> MinMaxDownsampler::finish() {
    if (thin_) flush();
    return std::move(out_);
}

std::vector<HistoryPoint> downsampleMinMax(const std::vector<HistoryPoint>& points, std::size_t maxPoints) {
    if (points.empty()) return {};
    MinMaxDownsampler thinned(points.front().timeMs, points.back().timeMs, points.size(),
                              std::max<std::size_t>(maxPoints, 3));
    for (const HistoryPoint& p : points) thinned.add(p);
    return thinned.finish();
}

}  // namespace zorvane::service
