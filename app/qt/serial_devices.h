// What a Linux machine offers the port list: the entries of its device directory (the list keeps the serial
// adapters among them) and the stable names udev gives those adapters under serial/by-id, which tell two
// adapters of the same kind apart.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zorvane::app {

// Every entry of `deviceDir` as a path ("/dev/ttyUSB0"); empty when the directory cannot be read.
std::vector<std::string> deviceEntries(const std::string& deviceDir);

// For each of `devices` that a link in `deviceDir`/serial/by-id leads to, that link's name (several,
// one per line, in name order). Devices no link leads to are left out.
std::map<std::string, std::string> stableNames(const std::string& deviceDir,
                                               const std::vector<std::string>& devices);

}  // namespace zorvane::app
