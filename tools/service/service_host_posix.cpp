#include "tools/service/service_host_posix.h"

#include <sys/stat.h>

#include "common/translate.h"
#include "tools/service/systemd_notify.h"

namespace zorvane::service {

SystemdHost::SystemdHost() {
    sigemptyset(&stopSignals_);
    sigaddset(&stopSignals_, SIGTERM);
    sigaddset(&stopSignals_, SIGINT);
    sigaddset(&stopSignals_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals_, nullptr);
    signal(SIGPIPE, SIG_IGN);
    umask(027);
}

std::string SystemdHost::waitForStop(const std::function<void()>& tick, const Reload& reload) {
    for (;;) {
        const timespec second{1, 0};
        // sigtimedwait returns the signal taken, or -1 with EAGAIN when the second passed.
        const int signal = sigtimedwait(&stopSignals_, nullptr, &second);
        if (signal == SIGTERM) return "SIGTERM";
        if (signal == SIGINT) return "SIGINT";
        if (signal == SIGHUP) {
            notifyReloading();
            notifyReloaded(reload(tr("получен SIGHUP, конфигурация перечитывается")));
            continue;
        }
        tick();
    }
}

void SystemdHost::ready() {
    notifyReady();
}

void SystemdHost::alive() {
    notifyWatchdog();
}

void SystemdHost::stopping() {
    notifyStopping();
}

}  // namespace zorvane::service
