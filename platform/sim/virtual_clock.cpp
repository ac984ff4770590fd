// The virtual clock behind platform/clock.h in programs linked with platform/sim.
#include "platform/sim/virtual_clock.h"

#include <utility>

#include "platform/clock.h"

namespace zorvane::platform {
namespace {

constexpr std::uint64_t kNsPerMs = 1'000'000;
constexpr std::uint64_t kNsPerUs = 1'000;

std::uint64_t clockNs = 0;
// Offset added to the elapsed milliseconds modulo 2^32; it shifts clockMs() alone, so setClockMs()
// leaves nowNs() and clockUs() untouched.
std::uint32_t clockMsBase = 0;

std::function<void(std::uint32_t)>& readingObserver() {
    static std::function<void(std::uint32_t)> observer;
    return observer;
}

}  // namespace

namespace sim {

std::uint64_t nowNs() {
    return clockNs;
}
void advanceNs(std::uint64_t ns) {
    clockNs += ns;
}
void setClockMs(std::uint32_t ms) {
    // The subtraction may wrap: with 5 ms elapsed, asking for 2 stores 2^32 - 3, and clockMs()
    // adds the 5 back to read 2.
    clockMsBase = ms - static_cast<std::uint32_t>(clockNs / kNsPerMs);
}
void onClockReading(std::function<void(std::uint32_t ms)> observer) {
    readingObserver() = std::move(observer);
}

Counters& counters() {
    static Counters c;
    return c;
}

}  // namespace sim

std::uint32_t clockMs() {
    const std::uint32_t ms = clockMsBase + static_cast<std::uint32_t>(clockNs / kNsPerMs);
    // ms is already fixed here, so time the observer adds shows only in later readings.
    if (readingObserver()) readingObserver()(ms);
    return ms;
}

std::uint64_t clockUs() {
    return clockNs / kNsPerUs;
}

void sleepMs(std::uint32_t ms) {
    ++sim::counters().sleeps;
    sim::counters().sleptMs += ms;
    // A fraction already elapsed is kept: at 1.5 ms, sleepMs(2) moves the clock to 3.5 ms.
    clockNs += std::uint64_t{ms} * kNsPerMs;
}

}  // namespace zorvane::platform
