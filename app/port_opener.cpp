// The chosen port's open, repeated tick by tick until it succeeds.
#include "app/port_opener.h"

#include "app/cycle.h"

namespace zorvane::app {

PortOpener::PortOpener() : open_([](const std::string& name) { return choosePort(name.c_str()); }) {}

void PortOpener::open(const std::string& name) {
    name_ = name;
    failed_ = !open_(name_);
}

// Before the tick, so the tick that follows a successful open is the one a choice at that moment would
// have had: the status pending from the failed opens once more, then the readings.
void PortOpener::retry() {
    if (failed_) failed_ = !open_(name_);
}

}  // namespace zorvane::app
