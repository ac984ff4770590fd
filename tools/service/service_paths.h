// Where zorvaned keeps its files unless its command line or its configuration says otherwise. Linux
// (service_paths_posix.cpp): where the package installs them, /etc/zorvane and /var/lib/zorvane; Windows
// (service_paths_win32.cpp): %ProgramData%\Zorvane, for the configuration and the history alike.
#pragma once

#include <string>

namespace zorvane::service {

std::string defaultConfigFile();
// Where the service keeps what it makes: the unit's StateDirectory= on Linux, which systemd makes.
std::string defaultStateDirectory();
// history.sqlite there.
std::string defaultHistoryPath();

}  // namespace zorvane::service
