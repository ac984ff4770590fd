// The control commands of zorvane-sim, one per line: what --help lists under "Control commands".
#pragma once

#include <string>

#include "sim/bus.h"
#include "tools/sim/sensors.h"

namespace zorvane::simtool {

struct CommandResult {
    std::string error;    // one line naming what was wrong; empty when the command was carried out
    bool hangUp = false;  // the command asks the line to hang up
};

// Carries out one command line on the bus and its sensors.
CommandResult runCommand(const std::string& line, sim::Bus& bus, Sensors& sensors);

}  // namespace zorvane::simtool
