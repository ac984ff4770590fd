// Runs zorvane-sim as a child process for one test: the bus model served on a pseudo-terminal in real
// time. Its first line of output is the pty's path; the process is stopped when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zorvane::testing {

class SimProcess {
public:
    // Starts `program` with `args`; ready() tells whether it printed its pty path within five seconds.
    SimProcess(const std::string& program, const std::vector<std::string>& args) {
        char pattern[] = "/tmp/zorvane-sim-out-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) return;
        ::close(fd);
        outputPath_ = pattern;

        std::vector<std::string> argvText{program};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath_.c_str(), O_WRONLY | O_TRUNC, 0);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ > 0) waitForPtyPath();
    }

    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (!outputPath_.empty()) ::unlink(outputPath_.c_str());
    }

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool ready() const { return !ptyPath_.empty(); }

    // Sends one command over the --control socket at `socketPath`; the simulator's answer ("ok" or
    // "error: ..."), or what went wrong on our side.
    static std::string control(const std::string& socketPath, const std::string& command) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof address.sun_path) return "socket path too long";
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return "socket failed";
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
    const std::string& ptyPath() const { return ptyPath_; }

private:
    void waitForPtyPath() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;  // it gave up (a bad argument): nothing to stop later
                return;
            }
            std::ifstream out(outputPath_);
            std::string line;
            if (std::getline(out, line) && !out.eof()) {
                ptyPath_ = line;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    pid_t pid_ = -1;
    std::string outputPath_;
    std::string ptyPath_;
};

}  // namespace zorvane::testing
