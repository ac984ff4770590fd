// The service's log: one line per event on standard error, which the journal keeps with its own time
// stamp. Lines from several threads never interleave. Tests pass a sink of their own.
#pragma once

#include <functional>
#include <string>

namespace zorvane::service {

using LogSink = std::function<void(const std::string& line)>;

// "zorvaned: LINE\n" on standard error, whole.
void logToStderr(const std::string& line);

}  // namespace zorvane::service
