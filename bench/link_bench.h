// The link's own figures, through platform/posix on a zorvane-sim pseudo-terminal: the one-sensor
// operations the window runs, and the search and addressed read over many sensors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/report.h"
#include "sim/rom_code.h"

namespace zorvane::bench {

// zorvane-sim's options for `sensors` thermometers (fixed codes, see romOf) and the given latency.
std::vector<std::string> simArgs(int latencyMs, int sensors, const std::vector<std::string>& extra = {});
sim::RomCode romOf(int sensor);

class LinkBench {
  public:
    LinkBench(std::string simProgram, int cycles, std::vector<Row>& rows)
        : sim_(std::move(simProgram)), cycles_(cycles), rows_(rows) {}

    enum class Outcome { ran, noSimulator, noPort };
    // Open, reset + Skip ROM, a raw round trip and the window's cycle on a simulator of its own with one
    // sensor.
    Outcome oneSensor(const std::string& setting, int latencyMs);

    // Both search forms over the bus on `pty`, `repeats` whole enumerations each: time per device found.
    void searches(const std::string& pty, const std::string& setting, int latencyMs, int sensors,
                  int repeats);
    // OneWireMatchReadScratchpad of each code in turn, `rounds` times.
    void matchReads(const std::string& pty, const std::string& setting, int latencyMs, int sensors,
                    int rounds);

    double allocationsPerCycle() const { return allocCalls_ / std::max(1.0, allocCycles_); }
    double allocatedBytesPerCycle() const { return allocBytes_ / std::max(1.0, allocCycles_); }

  private:
    void measureOpen(const std::string& setting, int latencyMs, const std::string& pty);
    void measureResetSkipRom(const std::string& setting, int latencyMs);
    void measureRawSlot(const std::string& setting, int latencyMs);
    void measureCycles(const std::string& setting, int latencyMs, std::uint32_t options, const char* what);
    void measureCommandCycles(const std::string& setting, int latencyMs, const std::string& pty);
    void finish(Row row, const std::vector<double>& wall);

    std::string sim_;
    int cycles_;
    std::vector<Row>& rows_;
    double allocCalls_ = 0;
    double allocBytes_ = 0;
    double allocCycles_ = 0;
};

// The rows of the commands' cycle, through the link and through the plain client.
inline constexpr const char* kCommandCycleLink = "Skip ROM cycle, link";
inline constexpr const char* kCommandCyclePlain = "Skip ROM cycle, plain client";
inline constexpr const char* kCommandCyclePlainPolled =
    "Skip ROM cycle, plain client, reset polled every 2 ms";

// Prints a row as it is taken, so a long run shows its progress.
void printRow(const Row& row);

}  // namespace zorvane::bench
