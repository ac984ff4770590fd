// zorvaned --test-alarm [ROM]: the configured alarm command run once, as the service would run it (its
// user, no shell, its time limit, kept together with what it starts: alarm_processes.h), with
// ZORVANE_KIND=test and, given a ROM, that sensor's name, id and adapter; what it returned is printed. Its
// own output goes to the terminal.
#pragma once

#include <optional>
#include <string>

#include "tools/service/config_check.h"

namespace zorvane::service {

// 0 when the command exited 0; 1 when it failed, was killed or could not start; 2 for a configuration
// without a command, a bad file or a bad ROM.
int runTestAlarm(const CheckOptions& options, const std::optional<std::string>& rom);

}  // namespace zorvane::service
