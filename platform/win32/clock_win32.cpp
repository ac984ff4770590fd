// The link's millisecond clock on Windows: the performance counter (1 ms granularity and better, unlike
// GetTickCount's 10-16 ms) and Sleep with the system timer raised to 1 ms resolution.
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include "platform/clock.h"

namespace zorvane::platform {
namespace {

// Raises the system timer to 1 ms for the life of the process, so Sleep(1) sleeps about 1 ms, not a 15.6 ms
// scheduler tick.
class TimerResolution {
  public:
    // timeBeginPeriod returns TIMERR_NOCANDO when 1 ms is not offered; sleeps are then merely coarser.
    TimerResolution() : raised_(timeBeginPeriod(1) == TIMERR_NOERROR) {}
    ~TimerResolution() {
        // timeEndPeriod fails only for a period that was never raised, which raised_ rules out.
        if (raised_) timeEndPeriod(1);
    }
    TimerResolution(const TimerResolution&) = delete;
    TimerResolution& operator=(const TimerResolution&) = delete;

  private:
    bool raised_;
};

void raiseTimerResolution() {
    static TimerResolution resolution;
}

std::int64_t counterFrequency() {
    // QueryPerformanceFrequency cannot fail on Windows XP and later; guard the division all the same.
    LARGE_INTEGER frequency{};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 1000;
    return frequency.QuadPart;
}

}  // namespace

std::uint32_t clockMs() {
    raiseTimerResolution();
    static const std::int64_t frequency = counterFrequency();
    LARGE_INTEGER now{};
    // QueryPerformanceCounter cannot fail on Windows XP and later; a failure leaves 0 and the clock stands.
    QueryPerformanceCounter(&now);
    // Split before scaling, so ticks * 1000 cannot overflow however long the machine has been up.
    const std::int64_t ticks = now.QuadPart;
    const std::int64_t ms = ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
    return static_cast<std::uint32_t>(ms);  // wraps modulo 2^32 as the link expects
}

std::uint64_t clockUs() {
    static const std::int64_t frequency = counterFrequency();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const std::int64_t ticks = now.QuadPart;
    return static_cast<std::uint64_t>(ticks / frequency * 1'000'000 +
                                      ticks % frequency * 1'000'000 / frequency);
}

void sleepMs(std::uint32_t ms) {
    if (ms == 0) return;
    raiseTimerResolution();
    // Sleep reports nothing. 0xFFFFFFFF would mean INFINITE to it: a bounded wait stays bounded.
    Sleep(ms == INFINITE ? INFINITE - 1 : ms);
}

}  // namespace zorvane::platform
