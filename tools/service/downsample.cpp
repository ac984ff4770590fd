#include "tools/service/downsample.h"

#include <algorithm>

namespace zorvane::service {

MinMaxDownsampler::MinMaxDownsampler(std::int64_t firstMs, std::int64_t lastMs, std::size_t maxPoints)
    : maxPoints_(maxPoints), firstMs_(firstMs) {
    // Each bucket gives at most three points: its minimum, its maximum and one gap.
    buckets_ = std::max<std::size_t>(1, maxPoints / 3);
    // A double holds any span of milliseconds a history has (2^53 ms is 285 000 years) exactly enough.
    span_ = static_cast<double>(lastMs - firstMs) + 1;
}

void MinMaxDownsampler::add(const HistoryPoint& point) {
    const std::size_t order = seen_++;
    if (!thinning_) {
        if (out_.size() < maxPoints_) {
            out_.push_back(point);
            return;
        }
        // One more than fits: what is held goes through the buckets first, in its order.
        thinning_ = true;
        std::vector<HistoryPoint> held;
        held.swap(out_);
        out_.reserve(buckets_ * 3);
        for (std::size_t i = 0; i < held.size(); ++i) thin(held[i], i);
    }
    thin(point, order);
}

void MinMaxDownsampler::thin(const HistoryPoint& point, std::size_t order) {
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
    if (thinning_) flush();
    return std::move(out_);
}

std::vector<HistoryPoint> downsampleMinMax(const std::vector<HistoryPoint>& points, std::size_t maxPoints) {
    if (points.empty()) return {};
    MinMaxDownsampler thinned(points.front().timeMs, points.back().timeMs,
                              std::max<std::size_t>(maxPoints, 3));
    for (const HistoryPoint& p : points) thinned.add(p);
    return thinned.finish();
}

}  // namespace zorvane::service
