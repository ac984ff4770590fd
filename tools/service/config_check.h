// zorvaned --check: the file read and checked as the user the service runs as, then what the service
// will need of the system at run time (a history it may write, an alarm command it may run), so that what
// --check passes the service does not then fail.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tools/service/config_loader.h"
#include "tools/service/service_paths.h"

namespace zorvane::service {

inline constexpr int kCheckGood = 0;
inline constexpr int kCheckBad = 2;

struct CheckOptions {
    std::string configFile;
    std::optional<std::string> user;  // --user (Linux)
    std::string stateDirectory = defaultStateDirectory();
    std::string unitUser = "zorvane";  // the package's system user (Linux)
};

// Prints the verdict (standard output) or what is wrong (standard error); the exit status, kCheckGood or
// kCheckBad. On Linux, run as root, the checks are made in a child process that has become the service's
// user (serviceUser()); run as another user, as that user, and --user may only name that user
// (config_check_posix.cpp). On Windows, as whoever runs it (config_check_win32.cpp).
int runCheck(const CheckOptions& options);
// `body` as the user runCheck checks as (in a child process of that user when run as root); its status.
int runAsServiceUser(const CheckOptions& options, const std::function<int()>& body);

// `body` as the user runCheck checks as (on Linux in a child process of that user when run as root); its
// status.
int runAsServiceUser(const CheckOptions& options, const std::function<int()>& body);

// Reads and checks the file as this process's user, and says so.
int checkAsThisProcess(const CheckOptions& options);

// What of `config` would fail at run time for this process's user: a history path that is a directory,
// a history directory that it may not write or, missing, may not make (`stateDirectory`, which the
// system's service manager makes, excepted), an alarm command that it may not run.
std::optional<ConfigError> checkRunTime(const ServiceConfig& config, const std::string& stateDirectory);

}  // namespace zorvane::service
