// The peers on the same simulated adapter, run only for comparison: OWFS (owserver --passive on the
// pseudo-terminal, asked through owdir and owread) and digitemp (digitemp_DS9097), each timed as whole
// processes; and zorvane-cli's `read` the same way.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench/report.h"

namespace zorvane::bench {

struct PeerPrograms {
    std::string owserver = "/usr/bin/owserver";
    std::string owdir = "/usr/bin/owdir";
    std::string owread = "/usr/bin/owread";
    std::string digitemp = "/usr/bin/digitemp_DS9097";
    std::string cli;  // zorvane-cli; empty: not measured
};

class PeerBench {
  public:
    PeerBench(PeerPrograms programs, std::string workDir, std::vector<Row>& rows,
              std::vector<std::string>& notes)
        : programs_(std::move(programs)), work_(std::move(workDir)), rows_(rows), notes_(notes) {}

    // Searches of the bus on `pty` holding `sensors` devices, `repeats` runs each: time per device found.
    void searches(const std::string& pty, const std::string& setting, int latencyMs, int sensors,
                  int repeats);
    // Convert and read every one of `sensors` devices whose codes the programs are given, `repeats` runs.
    void readCommands(const std::string& pty, int latencyMs, int sensors, int repeats);

  private:
    using Counter = std::function<int(const std::string& output)>;
    // Runs `command` `repeats` times; a run is good when it exits 0 and `countOf` its output is
    // `expected`. Each sample is the run's time divided by `divisor`.
    void run(Row row, const std::vector<std::string>& command, int expected, int divisor, int repeats,
             const Counter& countOf);
    bool have(const std::string& program, const char* what);

    PeerPrograms programs_;
    std::string work_;
    std::vector<Row>& rows_;
    std::vector<std::string>& notes_;
};

}  // namespace zorvane::bench
