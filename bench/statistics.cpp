/*
 * Picks two order statistics from a sorted copy of the timings and reads wall and CPU clocks; a
 * CPU interval is the difference of two readings.
 */
#include "bench/statistics.h"

#include <sys/resource.h>

#include <algorithm>

namespace zorvane::bench {

Stats statsOf(std::vector<double> samples) {
    // Without this, size() - 1 below would wrap around.
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    const auto at = [&samples](double q) {
        // Rounds to an index, never interpolating: 20 samples give index 10 for the median and 18
        // for p95.
        return samples[std::min(samples.size() - 1,
                                static_cast<std::size_t>(q * (samples.size() - 1) + 0.5))];
    };
    return {at(0.5), at(0.95)};
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuMsNow() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace zorvane::bench
