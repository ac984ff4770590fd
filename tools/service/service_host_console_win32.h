// zorvaned's host in a Windows console: Ctrl+C, Ctrl+Break, closing the console window, and the log-off
// or shutdown of the session stop it. Nobody is told how it is doing, and nothing asks for a reload: the
// service in a console is stopped and started again.
#pragma once

#include "tools/service/service_host.h"

namespace zorvane::service {

class ConsoleHost : public ServiceHost {
  public:
    // Made first of all: a stop asked while the configuration loads or the service starts ends it once
    // it runs.
    ConsoleHost();
    ~ConsoleHost() override;

    std::string waitForStop(const std::function<void()>& tick, const Reload& reload) override;
    void ready() override {}
    void alive() override {}
    void stopping() override {}
};

}  // namespace zorvane::service
