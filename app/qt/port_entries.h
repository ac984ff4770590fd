// The drop-down's entries on Linux: COM1-COM4 (the platform maps COMn to /dev/ttyS{n-1}), then the USB
// serial adapters present at start, then the device paths given on the command line. An entry's text is
// the name the link opens.
#pragma once

#include <string>
#include <vector>

namespace zorvane::app {

// `devDir` is where to look for /dev/ttyUSB* and /dev/ttyACM*; duplicates of earlier entries are dropped.
std::vector<std::string> portEntries(const std::vector<std::string>& commandLinePaths,
                                     const std::string& devDir = "/dev");

}  // namespace zorvane::app
