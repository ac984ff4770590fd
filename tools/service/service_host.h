// What the system zorvaned runs under does for it, the one part of a run that differs by system: how a
// stop or a reload is asked for and waited on, and whom the service tells how it is doing. Linux
// (service_host_posix.cpp): SIGTERM and SIGINT, and systemd's notifications; Windows: Ctrl+C or closing
// the console (service_host_console_win32.cpp), or the Service Control Manager (windows_service_win32.cpp).
#pragma once

#include <functional>
#include <string>

namespace zorvane::service {

class ServiceHost {
  public:
    virtual ~ServiceHost() = default;
    // Called with the log's line for the request ("получен SIGHUP, ..."); whether the file was taken.
    using Reload = std::function<bool(const std::string& line)>;

    // Returns once a stop is asked for (one asked before the call included), calling `tick` about every
    // second meanwhile and `reload` each time the configuration is to be read again (SIGHUP); what asked
    // for the stop, as the log names it ("SIGTERM").
    virtual std::string waitForStop(const std::function<void()>& tick, const Reload& reload) = 0;
    // The first round of the service is done.
    virtual void ready() = 0;
    // A round is done, or a second has passed with no bus loop stuck.
    virtual void alive() = 0;
    // The stop has begun.
    virtual void stopping() = 0;
};

}  // namespace zorvane::service
