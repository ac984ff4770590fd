// Tells systemd how the service is doing, through the socket in NOTIFY_SOCKET (nothing when that is not
// set): READY once the first round is done, WATCHDOG after every round, RELOADING and READY again around
// a reload, STOPPING on the way out.
#pragma once

namespace zorvane::service {

void notifyReady();
void notifyWatchdog();
void notifyReloading();
// `taken`: the file was read and applied; else the one in force stays.
void notifyReloaded(bool taken);
void notifyStopping();

}  // namespace zorvane::service
