// zorvane-sim as a child process of the benchmark: started with the options of one setting, its first
// line of output (the pseudo-terminal's path) read back, stopped with SIGTERM when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zorvane::bench {

class SimServer {
  public:
    SimServer(const std::string& program, const std::vector<std::string>& args);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Empty when the simulator did not start or printed no path within five seconds.
    const std::string& ptyPath() const { return pty_; }

  private:
    pid_t pid_ = -1;
    std::string pty_;
};

}  // namespace zorvane::bench
