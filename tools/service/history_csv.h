// /api/history.csv: a sensor's points as a spreadsheet takes them, one row a point under a header.
#pragma once

#include <string>
#include <vector>

#include "tools/service/history_point.h"

namespace zorvane::service {

// "time,rom,celsius", then a row a point: the time in ISO 8601 UTC with milliseconds, the code, the
// value as the sensor gave it; a failed read's value is empty, never a number.
std::string historyCsv(const std::string& rom, const std::vector<HistoryPoint>& points);

}  // namespace zorvane::service
