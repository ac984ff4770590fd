// What an adapter's port name stands for, so two tables naming one device in two ways are found: the
// device it reaches, when it is there, else its path with `//`, `.` and `..` taken out.
#pragma once

#include <string>

namespace zorvane::service {

// Equal for "/dev/ttyUSB0", "/dev//ttyUSB0", "COM1" and "/dev/ttyS0", and a link under /dev/serial/by-id/
// and the device it points to; different for names of different devices. On Windows (port_identity_win32.cpp)
// equal for "COM7", "com7" and "\\.\COM7".
std::string portIdentity(const std::string& port);

}  // namespace zorvane::service
