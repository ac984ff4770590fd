// What zorvane-cli says and does about ports that depends on the operating system: the port a name the
// user typed stands for, and where the user sets an adapter's latency timer (the doctor's advice). Why a
// port would not open is the platform layer's (platform/port_open_failure.h).
#pragma once

#include <string>

namespace zorvane::cli {

// The port name the link is given for what the user typed. Linux: a name with a '/' is a path, made
// absolute from the working directory; a bare name that exists in /dev (ttyUSB0) is that device; any
// other name is left as it is, for the link to take (COM7) or refuse. Windows: the name as it is.
std::string resolvePortName(const std::string& typed);

// Where the latency timer of a USB-serial adapter is set.
std::string latencyTimerHint(const std::string& name);

}  // namespace zorvane::cli
