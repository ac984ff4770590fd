// zorvaned's run once its command line is read, the same on every system: the configuration loaded, the
// service started, then stopped when its host says so.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tools/service/service_config.h"
#include "tools/service/service_host.h"
#include "tools/service/service_log.h"

namespace zorvane::service {

inline constexpr int kExitStopped = 0;
inline constexpr int kExitStartFailed = 1;
inline constexpr int kExitBadConfig = 2;

struct RunOptions {
    std::string configFile;
    std::string pageDir;
    std::string chartJs;
    // Why the host will not run the service with this configuration (the Windows service, which runs as
    // SYSTEM, with files others may change); none to run it.
    std::function<std::optional<std::string>(const ServiceConfig&)> refuse;
};

// Loads the configuration (its errors, and the host's refusal, to `log`: kExitBadConfig), starts the
// service, waits for `host`'s stop and stops it; the exit code.
int runService(const RunOptions& options, ServiceHost& host, const LogSink& log);

}  // namespace zorvane::service
