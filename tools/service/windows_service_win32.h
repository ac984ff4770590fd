// zorvaned.exe as the Windows service "Zorvane". install registers it with the Service Control Manager:
// started with the system, started again after a crash, with a description, running
// "zorvaned.exe service --config FILE" as LocalSystem; it makes the folder of the configuration
// (%ProgramData%\Zorvane: only SYSTEM and the Administrators may enter it), writes the example
// configuration there when there is none, and starts the service when the configuration names an adapter.
// uninstall stops it and removes it; the folder and its files stay. Started by the SCM, the service
// reports its states (start pending until its first round, running, stop pending, stopped with its exit
// code), reads its configuration again on the "paramchange" control (`sc control Zorvane paramchange`, as
// SIGHUP on Linux) and logs to zorvaned.log beside its configuration (log_file_win32.h).
#pragma once

#include <string>

#include "tools/service/run_service.h"

namespace zorvane::service {

// As the SCM and `sc` name it.
inline constexpr const wchar_t* kServiceName = L"Zorvane";

// Exit codes of install and uninstall: 0 done, 1 refused or failed (said on standard error).
int installService(const std::string& configFile);
int uninstallService();

// The process as the SCM starts it: the thread is handed to the SCM, which runs the service; returns its
// exit code once it has stopped, or 1 when the process was not started by the SCM.
int runAsService(RunOptions options);

}  // namespace zorvane::service
