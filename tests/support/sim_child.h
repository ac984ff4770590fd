// zorvane-sim as a child process, for the end-to-end tests, the window test and the benchmark: started
// with fork/exec, its first output line read as the pty's path, its control socket in a private directory,
// and stopped by PID (SIGTERM, then a bounded waitpid) when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::testing {

class SimChild {
  public:
    // Starts `program` with `args` plus a control socket; ready() tells whether it printed its path.
    // "{dir}" in an argument stands for the child's private directory.
    // With `fifo` the control path is a FIFO made before the start, written with sendToFifo().
    SimChild(const std::string& program, std::vector<std::string> args, bool fifo = false) {
        char dir[] = "/tmp/zorvane-e2e-XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        controlPath_ = dir_ + "/control";
        for (auto& a : args)
            if (const auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir_);
        if (fifo && mkfifo(controlPath_.c_str(), 0600) != 0) return;
        args.insert(args.begin(), {program, "--control", controlPath_});
        start(args, true);
    }

    // Runs zorvane-sim with exactly `args` to its end: its exit status and what it wrote to stderr.
    struct Finished {
        int exitCode;
        std::string stdoutText;
        std::string stderrText;
    };
    static Finished runToEnd(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        SimChild child;
        child.start(args, false);
        const int code = child.wait(std::chrono::seconds(20));
        return {code, drain(child.out_), drain(child.err_)};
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
        stop();
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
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
        return pid_;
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
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        return wait(std::chrono::seconds(20));
    }

  private:
    SimChild() = default;

    void start(const std::vector<std::string>& args, bool readPath) {
        int outPipe[2], errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0) return;
        if (readPath) {
            // A long-lived child's complaints go to a file, so a full pipe can never stall it.
            errPipe[0] = -1;
            errPipe[1] = ::open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        out_ = outPipe[0];
        err_ = errPipe[0];
        if (pid_ > 0 && readPath) readFirstLine();
    }

    void readFirstLine() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c = 0;
            if (::read(out_, &c, 1) != 1) return;
            if (c == '\n') {
                ptyPath_ = line;
                return;
            }
            line += c;
        }
    }

    // Waits up to `limit` for the child, then kills it so no test leaves one behind.
    int wait(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (done == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static std::string drain(int fd) {
        std::string text;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        return text;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string dir_;
    std::string controlPath_;
    std::string ptyPath_;
};

}  // namespace zorvane::testing
