#include "tools/service/systemd_notify.h"

#include <systemd/sd-daemon.h>

#include <string>

#include "common/translate.h"

namespace zorvane::service {

// sd_notify returns 0 without NOTIFY_SOCKET and a negative errno on failure; neither stops the service.
void notifyReady() {
    const std::string message = std::string("READY=1\nSTATUS=") + tr("первый раунд опроса выполнен");
    (void)sd_notify(0, message.c_str());
}

void notifyWatchdog() {
    (void)sd_notify(0, "WATCHDOG=1");
}

void notifyStopping() {
    (void)sd_notify(0, "STOPPING=1");
}

}  // namespace zorvane::service
