// Which device file a port name stands for on Linux.
#pragma once

#include <optional>
#include <string>

namespace zorvane::platform::posix {

// "COMn" (n = 1..256) is the n-th on-board serial port, /dev/ttyS{n-1}; a name starting with '/' is a
// device path taken as it is (USB adapters, pseudo-terminals). Anything else names no device.
std::optional<std::string> devicePath(const char* name);

}  // namespace zorvane::platform::posix
