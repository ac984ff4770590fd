// Opens the chosen port as the link's default port and, while that open fails (another program holds the
// port, say), opens it again before each tick, so the readings start by themselves once the port is free.
// Shared by both windows; knows no toolkit.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace zorvane::app {

class PortOpener {
  public:
    // How a port is opened: true when it did. The link's default port unless replaced (tests count opens).
    using Open = std::function<bool(const std::string& name)>;

    PortOpener();
    void setOpen(Open open) { open_ = std::move(open); }

    // The user chose `name`, or its device came back: opened now, whatever the earlier opens did.
    void open(const std::string& name);
    // Called before each tick: the chosen port once more when its last open failed, else nothing.
    void retry();

  private:
    Open open_;
    std::string name_;
    bool failed_ = false;  // the last open of name_ failed
};

}  // namespace zorvane::app
