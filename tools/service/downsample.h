// Thins a sensor's history for a chart without hiding its extremes: the span is cut into equal buckets of
// time and each bucket keeps its lowest and highest reading and, where it held failed reads, one gap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/service/history_point.h"

namespace zorvane::service {

// `points` in time order; at most `maxPoints` come back, in time order. With no more than `maxPoints`
// rows, all of them come back as they are.
std::vector<HistoryPoint> downsampleMinMax(const std::vector<HistoryPoint>& points, std::size_t maxPoints);

}  // namespace zorvane::service
