// The state as Prometheus text exposition (version 0.0.4). A sensor whose last read failed has no
// temperature sample at all, only its error counter: a failure is never a number.
#pragma once

#include <string>

#include "tools/service/state_table.h"

namespace zorvane::service {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string metricsText(const StateView& view);

}  // namespace zorvane::service
