// The client mode of zorvane-sim: one control command to a running one, its answer printed.
#pragma once

#include "tools/sim/args.h"

namespace zorvane::simtool {

// Sends `request.command` to the control socket or FIFO at `request.path` and prints the answer line
// ("ok" or "error: ...") on stdout. The exit status: 0 for "ok" (and for a FIFO, which carries no answer),
// 1 for an error answer or no answer; a failure to reach the path is one line on stderr.
int sendCommand(const SendRequest& request);

}  // namespace zorvane::simtool
