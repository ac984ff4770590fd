#include "tools/service/systemd_notify.h"

#include <systemd/sd-daemon.h>
#include <time.h>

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

// MONOTONIC_USEC lets a systemd that waits for it (Type=notify-reload) match the reload to its request.
void notifyReloading() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::string message =
        "RELOADING=1\nMONOTONIC_USEC=" +
        std::to_string(static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000);
    (void)sd_notify(0, message.c_str());
}

void notifyReloaded(bool taken) {
    const std::string message = std::string("READY=1\nSTATUS=") +
                                (taken ? tr("конфигурация перечитана")
                                       : tr("конфигурация не перечитана: ошибка в файле, действует прежняя"));
    (void)sd_notify(0, message.c_str());
}

void notifyStopping() {
    (void)sd_notify(0, "STOPPING=1");
}

}  // namespace zorvane::service
