// Thins a sensor's history for a chart without hiding its extremes: the span is cut into equal buckets of
// time and each bucket keeps its lowest and highest reading and, where it held failed reads, one gap. The
// rows stream through it, so a week of readings never sits in memory at once: it holds the first maxPoints
// as they are, and only when more come does it start thinning them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/service/history_point.h"

namespace zorvane::service {

class MinMaxDownsampler {
  public:
    // For rows from `firstMs` to `lastMs`, at most `maxPoints` (3 or more) to come back. With no more rows
    // than that, every row comes back as it is.
    MinMaxDownsampler(std::int64_t firstMs, std::int64_t lastMs, std::size_t maxPoints);

    // The next row, in time order.
    void add(const HistoryPoint& point);
    // What is kept, in time order.
    std::vector<HistoryPoint> finish();

  private:
    struct Kept {
        HistoryPoint point;
        std::size_t order = 0;  // the row's place in the stream: ties in time keep their order
    };
    void thin(const HistoryPoint& point, std::size_t order);
    void flush();

    std::size_t maxPoints_;
    bool thinning_ = false;
    std::size_t buckets_ = 1;
    std::int64_t firstMs_ = 0;
    double span_ = 1;
    std::size_t bucket_ = 0;
    std::size_t seen_ = 0;
    std::optional<Kept> low_, high_, gap_;
    std::vector<HistoryPoint> out_;
};

// The same over rows already in memory, in time order.
std::vector<HistoryPoint> downsampleMinMax(const std::vector<HistoryPoint>& points, std::size_t maxPoints);

}  // namespace zorvane::service
