// Times of rows: ISO 8601 in UTC to the second ("2026-12-24T04:31:12Z"), from seconds since 1970, or to
// the millisecond.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane::cli {

std::string isoUtcText(std::int64_t unixSeconds);
// To the millisecond ("2026-12-24T04:31:12.345Z"), from milliseconds since 1970.
std::string isoUtcMsText(std::int64_t unixMs);
// The whole second a time in milliseconds falls in (rounded down, also before 1970).
std::int64_t secondsOf(std::int64_t unixMs);

}  // namespace zorvane::cli
