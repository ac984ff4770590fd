// Tells systemd how the service is doing, through the socket in NOTIFY_SOCKET (nothing when that is not
// set): READY once the first round is done, WATCHDOG after every round, STOPPING on the way out.
#pragma once

namespace zorvane::service {

void notifyReady();
void notifyWatchdog();
void notifyStopping();

}  // namespace zorvane::service
