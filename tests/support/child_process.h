// A program run as a child process, for the tests and the benchmark: started with fork/exec, its standard
// output read through a pipe, its standard error kept in a file (so a full pipe never stalls a long-lived
// child) or read through a pipe of its own, and stopped by PID (SIGTERM, then a bounded waitpid, then
// SIGKILL) when the object goes. No wait here is unbounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::testing {

class ChildProcess {
  public:
    // Starts args[0] with `args`. With `errorFile` the child's standard error goes to that file, else to a
    // pipe read back by finish(). running() tells whether the start worked.
    explicit ChildProcess(const std::vector<std::string>& args, const std::string& errorFile = "") {
        int outPipe[2], errPipe[2] = {-1, -1};
        if (args.empty() || pipe2(outPipe, O_CLOEXEC) != 0) return;
        if (!errorFile.empty()) {
            errPipe[1] = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
            ::close(outPipe[0]);
            ::close(outPipe[1]);
            return;
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int devNull = ::open("/dev/null", O_RDONLY);
            dup2(devNull, STDIN_FILENO);
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(outPipe[1]);
        if (errPipe[1] >= 0) ::close(errPipe[1]);
        out_ = outPipe[0];
        err_ = errPipe[0];
    }

    ~ChildProcess() {
        stop();
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of standard output without its newline; nothing when the child closes its output or
    // stays silent for `limit`.
    std::optional<std::string> readLine(std::chrono::milliseconds limit) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c = 0;
            if (::read(out_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
        return std::nullopt;
    }

    // SIGTERM and wait; the exit code (128 + signal when killed, -1 if it was not running).
    int stop(std::chrono::seconds limit = std::chrono::seconds(20)) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        return wait(limit);
    }

    // Waits up to `limit` for the child to end, then kills it so none is left behind; the exit code as for
    // stop().
    int wait(std::chrono::steady_clock::duration limit) {
        if (pid_ <= 0) return -1;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        pid_t done = 0;
        rusage usage{};
        while ((done = ::wait4(pid_, &status, WNOHANG, &usage)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (done == 0) {
            ::kill(pid_, SIGKILL);
            ::wait4(pid_, &status, 0, &usage);
        }
        maxRssKiB_ = usage.ru_maxrss;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The most memory the child held, once it has ended (Linux counts it in KiB).
    long maxRssKiB() const { return maxRssKiB_; }

    struct Finished {
        int exitCode;
        std::string stdoutText;
        std::string stderrText;
        long maxRssKiB = 0;
    };
    // Runs `args` to its end, reading its output as it comes, for at most `limit` (then it is killed).
    static Finished run(const std::vector<std::string>& args,
                        std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
        ChildProcess child(args);
        Finished result{-1, {}, {}};
        if (!child.running()) return result;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        pollfd p[2] = {{child.out_, POLLIN, 0}, {child.err_, POLLIN, 0}};
        std::string* text[2] = {&result.stdoutText, &result.stderrText};
        while ((p[0].fd >= 0 || p[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
            if (::poll(p, 2, 100) <= 0) continue;
            for (int k = 0; k < 2; ++k) {
                if (p[k].fd < 0 || p[k].revents == 0) continue;
                char buf[4096];
                const ssize_t n = ::read(p[k].fd, buf, sizeof buf);
                if (n > 0)
                    text[k]->append(buf, static_cast<std::size_t>(n));
                else
                    p[k].fd = -1;  // end of that stream
            }
        }
        result.exitCode = child.wait(deadline - std::chrono::steady_clock::now());
        result.maxRssKiB = child.maxRssKiB();
        return result;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    long maxRssKiB_ = 0;
};

}  // namespace zorvane::testing
