// One row of a sensor's history as the chart takes it: the time of the reading and its temperature, none
// where the read failed (a gap in the line, never a number).
#pragma once

#include <cstdint>
#include <optional>

namespace zorvane::service {

struct HistoryPoint {
    std::int64_t timeMs = 0;
    std::optional<double> celsius;

    bool operator==(const HistoryPoint&) const = default;
};

}  // namespace zorvane::service
