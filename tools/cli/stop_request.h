// Ctrl+C and termination requests, turned into a flag the log checks between rows and the doctor between
// devices.
#pragma once

namespace zorvane::cli {

// Catches SIGINT and SIGTERM (Windows: Ctrl+C, Ctrl+Break, closing the console).
void installStopHandlers();
bool stopRequested();

}  // namespace zorvane::cli
