// Times of rows: ISO 8601 in UTC to the second ("2026-12-24T04:31:12Z"), from seconds since 1970.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane::cli {

std::string isoUtcText(std::int64_t unixSeconds);

}  // namespace zorvane::cli
