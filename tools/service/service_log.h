// The service's log: one line per event on standard error, which the journal keeps with its own time
// stamp. Lines from several threads never interleave. Tests pass a sink of their own. On Windows
// (service_log_win32.cpp) a console is written in UTF-16, so its code page does not garble the Cyrillic.
#pragma once

#include <functional>
#include <string>

namespace zorvane::service {

using LogSink = std::function<void(const std::string& line)>;

// "zorvaned: LINE\n" on standard error, whole.
void logToStderr(const std::string& line);
// `text` on standard output (--help, --version, --check's verdict).
void printToStdout(const std::string& text);

}  // namespace zorvane::service
