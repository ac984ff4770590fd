// How soon the window's reading comes back after a fault: the measurement cycle ticking once a second, as
// the window runs it, over a zorvane-sim pseudo-terminal in real time, each fault switched on for some
// ticks and off again, and the ticks counted until the field shows a reading.
#pragma once

#include <string>
#include <vector>

namespace zorvane::bench {

struct RecoveryRow {
    std::string fault;
    int ticksOn = 0;
    std::vector<int> backOnTick;  // [k]: runs whose reading came back on tick k + 1 after the fault ended
    int never = 0;                // runs with no reading within the ticks watched
};

// `repeats` runs of each fault; false when the simulator or the port could not be started.
bool measureRecovery(const std::string& simProgram, int repeats, std::vector<RecoveryRow>& rows);

}  // namespace zorvane::bench
