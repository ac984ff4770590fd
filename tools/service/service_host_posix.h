// zorvaned's host on Linux: SIGTERM or SIGINT stops it, SIGHUP has it read its configuration again, and
// systemd hears of its readiness, its life (the watchdog), its reloads and its stop through NOTIFY_SOCKET.
#pragma once

#include <signal.h>

#include "tools/service/service_host.h"

namespace zorvane::service {

class SystemdHost : public ServiceHost {
  public:
    // Made first of all: the stop signals and SIGHUP are blocked from then on, so one that comes while the
    // configuration loads or the service starts stays pending and is taken once it runs; every thread
    // started later inherits the mask. A client gone mid-answer (SIGPIPE) does not end the process, and
    // what the service makes (the history, its WAL) is for its user and group only, started by hand too.
    SystemdHost();

    std::string waitForStop(const std::function<void()>& tick, const Reload& reload) override;
    void ready() override;
    void alive() override;
    void stopping() override;

  private:
    sigset_t stopSignals_;
};

}  // namespace zorvane::service
