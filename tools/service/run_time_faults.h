// What of the configuration would fail once the service runs, for this process's user: the history's file
// and directory, and the alarm command's program. The one part of --check that asks the file system, in
// the system's own terms: Linux (run_time_faults_posix.cpp) by modes and access(), Windows
// (run_time_faults_win32.cpp) by trying what the service will do.
#pragma once

#include <optional>
#include <string>

namespace zorvane::service {

// A history path that is a directory or no regular file, a file this user may not write, a directory it
// may not write or, missing, may not make (`stateDirectory`, which systemd makes, excepted).
std::optional<std::string> historyFault(const std::string& path, const std::string& stateDirectory);
// A program that is not there, no regular file, or one this user may not run.
std::optional<std::string> commandFault(const std::string& program);

}  // namespace zorvane::service
