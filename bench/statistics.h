// The figures the benchmark takes of a set of timings, and the clocks it takes them with.
#pragma once

#include <chrono>
#include <vector>

namespace zorvane::bench {

using Clock = std::chrono::steady_clock;

struct Stats {
    double median = 0;
    double p95 = 0;
};

// The median and the 95th percentile (nearest rank); zeros for no samples.
Stats statsOf(std::vector<double> samples);

// Milliseconds from `start` to now.
double msSince(Clock::time_point start);

// CPU time the process has used so far, user and system, in milliseconds.
double cpuMsNow();

}  // namespace zorvane::bench
