// The millisecond clock and sleep every wait of the link is measured on.
#pragma once

#include <cstdint>

namespace zorvane::platform {

// A monotonic millisecond counter that wraps modulo 2^32; compare readings as int32_t(now - start).
std::uint32_t clockMs();
// Sleeps at least `ms` whole milliseconds (1 ms resolution); 0 returns at once.
void sleepMs(std::uint32_t ms);

}  // namespace zorvane::platform
