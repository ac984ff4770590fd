// The driver's low-latency mode: a USB-serial converter then hands received bytes on at once instead of
// holding a partial packet for its latency timer, which is what every round trip of the link waits for.
#pragma once

namespace zorvane::platform::posix {

// What to put back at close: set only when this program turned the mode on.
struct LatencyRestore {
    bool turnedOn = false;
};

// Asks the driver of `fd` for low latency (the FTDI driver then sets its latency timer to 1 ms). A device
// without such a setting (a pty) refuses, and nothing changes; the port works as before either way.
LatencyRestore requestLowLatency(int fd);
// Clears the mode again when requestLowLatency turned it on, leaving every other flag as it stands.
void restoreLatency(int fd, const LatencyRestore& restore);

}  // namespace zorvane::platform::posix
