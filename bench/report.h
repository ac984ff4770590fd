// The benchmark's figures and the two files they are written to: RESULTS.md for people (and the README's
// table), results.json for scripts.
#pragma once

#include <string>
#include <vector>

#include "bench/recovery_bench.h"
#include "bench/statistics.h"

namespace zorvane::bench {

// Which table a row belongs to.
enum class Table {
    oneSensor,    // the link's operations with one sensor, against their bounds
    manySensors,  // search and addressed read with eight sensors, beside the peers, against their floors
    readCommand,  // a whole `read` of eight sensors as a process, beside the peers
};

struct Row {
    Table table = Table::oneSensor;
    std::string what;
    std::string setting;
    Stats wall;
    double boundMs = 0;  // the bound or floor the median is held against; 0: none
    double cpuMs = -1;   // per operation; -1: not measured
    int samples = 0;
    int failures = 0;
    int latencyMs = 0;
};

struct WindowFigures {
    bool measured = false;
    long rss10Kb = 0;
    long rss60Kb = 0;
    double cpuMsPerTick = 0;
    double idleCpuMsPerS = 0;  // CPU in the quiet stretches between ticks
    double idleWakeupsPerS = 0;
};

struct Report {
    std::string command;
    std::string adapter;  // how the simulated adapter delivers its echoes
    std::vector<Row> rows;
    double allocationsPerCycle = 0;
    double allocatedBytesPerCycle = 0;
    WindowFigures window;
    std::vector<RecoveryRow> recovery;  // empty: not measured
    std::vector<std::string> notes;     // what could not be measured, and why
};

// Writes RESULTS.md and results.json into `dir`; false when a file could not be written.
bool writeReport(const std::string& dir, const Report& report);

}  // namespace zorvane::bench
