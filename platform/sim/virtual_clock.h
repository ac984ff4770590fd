// The virtual clock of the in-process facility: it stands still until the link sleeps or polls a line (or
// a test moves it), so every wait of the link can be checked to the microsecond, fast and repeatably.
// It implements platform/clock.h for programs linked with platform/sim.
#pragma once

#include <cstdint>
#include <functional>

namespace zorvane::platform::sim {

std::uint64_t nowNs();
void advanceNs(std::uint64_t ns);
// Makes clockMs() read `ms` now (to test the counter's wrap).
void setClockMs(std::uint32_t ms);

// Called with the value of every clockMs() reading, after it was taken; it may advance the clock, to put
// a millisecond tick between two readings. Empty: none.
void onClockReading(std::function<void(std::uint32_t ms)> observer);

// Counts of what the link did, for tests of its waits: polls of a line's waiting count and sleeps.
struct Counters {
    std::uint64_t polls = 0;
    std::uint64_t sleeps = 0;
    std::uint64_t sleptMs = 0;
};
Counters& counters();

}  // namespace zorvane::platform::sim
