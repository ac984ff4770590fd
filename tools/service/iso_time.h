// Times as the service's outputs write them: ISO 8601 in UTC to the millisecond
// ("2026-12-25T15:04:41.250Z"), from milliseconds since 1970.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane::service {

std::string isoUtcMillisText(std::int64_t unixMs);

}  // namespace zorvane::service
