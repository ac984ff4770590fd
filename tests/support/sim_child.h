// zorvane-sim as a child process, for the end-to-end tests, the window test and the benchmark: its first
// output line read as the pty's path, its control socket (or FIFO) in a private directory, its complaints
// in a file there, and stopped by PID when the object goes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zorvane::testing {

class SimChild {
  public:
    // Starts `program` with `args` plus a control socket; ready() tells whether it printed its path.
    // "{dir}" in an argument stands for the child's private directory.
    // With `fifo` the control path is a FIFO made before the start, written with sendToFifo().
    SimChild(const std::string& program, std::vector<std::string> args, bool fifo = false) {
        char dir[] = "/tmp/zorvane-sim-XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        controlPath_ = dir_ + "/control";
        for (auto& a : args)
            if (const auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir_);
        if (fifo && mkfifo(controlPath_.c_str(), 0600) != 0) return;
        args.insert(args.begin(), {program, "--control", controlPath_});
        child_ = std::make_unique<ChildProcess>(args, dir_ + "/stderr");
        if (child_->running()) ptyPath_ = child_->readLine(std::chrono::seconds(20)).value_or("");
    }

    // Runs `program` with exactly `args` to its end: its exit status and what it wrote.
    using Finished = ChildProcess::Finished;
    static Finished runToEnd(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        return ChildProcess::run(args);
    }

#ifdef ZORVANE_SIM_PROGRAM
    // The zorvane-sim this test program was built with.
    explicit SimChild(std::vector<std::string> args, bool fifo = false)
        : SimChild(ZORVANE_SIM_PROGRAM, std::move(args), fifo) {}
    static Finished runToEnd(std::vector<std::string> args) {
        return runToEnd(ZORVANE_SIM_PROGRAM, std::move(args));
    }
#endif

    ~SimChild() {
        child_.reset();
        if (!dir_.empty()) {
            ::unlink(controlPath_.c_str());
            ::unlink((dir_ + "/stderr").c_str());
            ::unlink((dir_ + "/link").c_str());
            ::rmdir(dir_.c_str());
        }
    }
    SimChild(const SimChild&) = delete;
    SimChild& operator=(const SimChild&) = delete;

    bool ready() const {
        return !ptyPath_.empty();
    }
    const std::string& ptyPath() const {
        return ptyPath_;
    }
    const std::string& dir() const {
        return dir_;
    }
    pid_t pid() const {
        return child_ ? child_->pid() : -1;
    }

    // One command over the control socket; the answer line ("ok" or "error: ...").
    std::string control(const std::string& command) const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, controlPath_.c_str(), controlPath_.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return "socket failed";
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string answer;
        const std::string line = command + "\n";
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            answer = "connect failed";
        } else if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            answer = "write failed";
        } else {
            char c = 0;
            while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
        }
        ::close(fd);
        return answer;
    }

    // One command into the FIFO; a FIFO carries no answer.
    bool sendToFifo(const std::string& command) const {
        const int fd = ::open(controlPath_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const std::string line = command + "\n";
        const bool sent = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        return sent;
    }

    // SIGTERM and wait; the exit code (128 + signal when killed, -1 if it was not running).
    int stop() {
        return child_ ? child_->stop() : -1;
    }

  private:
    std::unique_ptr<ChildProcess> child_;
    std::string dir_;
    std::string controlPath_;
    std::string ptyPath_;
};

}  // namespace zorvane::testing
