// The serial ports Windows has now: the names under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, where every port
// driver (built-in, USB-serial, Bluetooth, modem) registers its COM name while its device is present.
#pragma once

#include <string>
#include <vector>

namespace zorvane::app::win32 {

// Each registered port's name in UTF-8 ("COM7"), in registry order; empty when the key is missing (no
// port at all) or unreadable. The list decides which of them are port names it offers.
std::vector<std::string> registeredSerialPorts();

}  // namespace zorvane::app::win32
