// Asks the test script on the Linux side to act on the simulator (set a temperature, unplug the sensor)
// and waits until it has: a request file and a done file in a directory both sides see.
#pragma once

#include <string>

namespace zorvane::testing {

class ScriptChannel {
  public:
    explicit ScriptChannel(std::wstring directory) : directory_(std::move(directory)) {}
    // Sends one command line and waits up to `timeoutMs` for the script to confirm it. False on timeout.
    bool request(const std::string& command, unsigned timeoutMs = 5000);

  private:
    std::wstring directory_;
};

}  // namespace zorvane::testing
