#include "tools/service/systemd_notify.h"

#include <systemd/sd-daemon.h>

namespace zorvane::service {

// sd_notify returns 0 without NOTIFY_SOCKET and a negative errno on failure; neither stops the service.
void notifyReady() {
    (void)sd_notify(0, "READY=1\nSTATUS=первый раунд опроса выполнен");
}

void notifyWatchdog() {
    (void)sd_notify(0, "WATCHDOG=1");
}

void notifyStopping() {
    (void)sd_notify(0, "STOPPING=1");
}

}  // namespace zorvane::service
