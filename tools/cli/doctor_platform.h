// What the doctor says that depends on the operating system: why a port would not open, and where the
// user sets an adapter's latency timer.
#pragma once

#include <string>

namespace zorvane::cli {

// One sentence on why `name` does not open (not found, in use, no permission) and what to try.
std::string portOpenFailureCause(const std::string& name);
// Where the latency timer of a USB-serial adapter is set.
std::string latencyTimerHint(const std::string& name);

}  // namespace zorvane::cli
