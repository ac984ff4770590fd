// Where Linux shows a USB-serial adapter's latency timer: the FTDI driver gives each of its ports a
// latency_timer file in sysfs (in milliseconds, 16 by default); other drivers and pseudo-terminals have none.
#pragma once

#include <optional>
#include <string>

namespace zorvane::cli {

// The latency_timer file of the device at `devicePath` (a link is followed to its device) under `sysRoot`
// ("/sys"), or nothing when it has none.
std::optional<std::string> latencyTimerFile(const std::string& devicePath, const std::string& sysRoot);

}  // namespace zorvane::cli
