// Times as the service's JSON and its query parameters write them: ISO 8601 in UTC to the millisecond
// ("2026-12-25T15:04:41.250Z"), and, on input, that form (with or without the fraction, "Z" or an offset)
// or Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zorvane::service {

std::string isoUtcMsText(std::int64_t unixMs);

// Milliseconds since 1970 from ISO 8601 or Unix seconds (digits with an optional fraction); none when it
// is neither.
std::optional<std::int64_t> parseTimeParameter(const std::string& text);

}  // namespace zorvane::service
