// Why a serial port does not open, in one Russian sentence a person can act on: no such device, no
// permission, held by another program, not a serial port. The open is tried again by hand to learn what the
// link's open could not tell. For the programs' messages, not for the link; posix/ and win32/ implement it.
#pragma once

#include <string>

namespace zorvane::platform {

// `name` as the link is given it ("/dev/ttyUSB0", "COM7").
std::string portOpenFailureCause(const std::string& name);

}  // namespace zorvane::platform
