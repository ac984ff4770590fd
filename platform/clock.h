// The millisecond clock and sleep every wait of the link is measured on.
#pragma once

#include <cstdint>

namespace zorvane::platform {

// A monotonic millisecond counter that wraps modulo 2^32; compare readings as int32_t(now - start).
std::uint32_t clockMs();
// Sleeps at least `ms` whole milliseconds (1 ms resolution); 0 returns at once.
void sleepMs(std::uint32_t ms);
// A monotonic microsecond counter for spans shorter than the millisecond clock can tell (a few characters
// on the wire at 115200 baud). 64 bits: it does not wrap.
std::uint64_t clockUs();

}  // namespace zorvane::platform
