// Times as the service's query parameters give them: ISO 8601 (with or without the fraction, "Z" or an
// offset) or Unix seconds. The service writes its own times with isoUtcMsText (common/iso_time.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zorvane::service {

// Milliseconds since 1970 from ISO 8601 or Unix seconds (digits with an optional fraction); none when it
// is neither.
std::optional<std::int64_t> parseTimeParameter(const std::string& text);

}  // namespace zorvane::service
