// The alarm commands' processes as the runner's one thread handles them: each started without a shell,
// with all it starts kept together with it, so a time limit or the stop ends them all; the runner's
// thread sleeps on their ends and on a wake-up at once. What a command leaves behind when it ends (a job in
// the background, a daemon) lives on until the runner stops, which ends it.
// Linux (alarm_processes_posix.cpp): posix_spawn into a process group of its own, a pidfd per command and
// an eventfd under poll, SIGTERM then SIGKILL to the group, and the service the subreaper of what the
// commands leave (adopted_processes.h). Windows (alarm_processes_win32.cpp): CreateProcessW into a Job
// Object of its own that kills what it holds when its last handle closes, the process handles and an event
// under WaitForMultipleObjects; a program there has no request to end (no console to send Ctrl+C to), so
// the job is ended at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorvane::service {

// How a command's process ended.
struct ProcessEnd {
    std::optional<int> signal;  // ended by this signal (Linux)
    std::uint32_t exitCode = 0;
};

class AlarmProcesses;

// One command's process. Destroying it leaves the process to the runner's end.
class AlarmProcess {
  public:
    ~AlarmProcess();
    AlarmProcess(const AlarmProcess&) = delete;
    AlarmProcess& operator=(const AlarmProcess&) = delete;

    // Once it has ended, how; it is then reaped and what it started is left to the runner's end.
    std::optional<ProcessEnd> reap();
    // Asks it and what it started to end (SIGTERM; on Windows they are ended at once).
    void terminate();
    // Ends it and what it started.
    void kill();

    // What the system knows it by, for the platform's own code (alarm_processes_*.cpp).
    struct Os;
    Os& os() const { return *os_; }
    explicit AlarmProcess(std::unique_ptr<Os> os);

  private:
    std::unique_ptr<Os> os_;
};

class AlarmProcesses {
  public:
    using Clock = std::chrono::steady_clock;

    AlarmProcesses();
    // Ends whatever is left at once.
    ~AlarmProcesses();
    AlarmProcesses(const AlarmProcesses&) = delete;
    AlarmProcesses& operator=(const AlarmProcesses&) = delete;

    // `argv` as it is (argv[0] an absolute path), with `environment` ("NAME=VALUE" each) and nothing of
    // ours but the standard output and error; the reason in the log's words when it cannot start.
    std::variant<std::unique_ptr<AlarmProcess>, std::string> start(
        const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    // The environment commands inherit: "NAME=VALUE" each.
    std::vector<std::string> inheritedEnvironment() const;

    // From any thread: ends the current or the next wait().
    void wake();
    // Sleeps until wake(), the end of one of `running`, or `until` (none: no limit).
    void wait(const std::vector<AlarmProcess*>& running, std::optional<Clock::time_point> until);

    // What the commands left behind, those still in `running` aside: the ended ones reaped, cheaply
    // enough for every second.
    void reapLeftovers(const std::vector<AlarmProcess*>& running);
    // The same, and how many are alive (a look at every process: for the stop).
    std::size_t leftoversAlive(const std::vector<AlarmProcess*>& running);
    // Asks them to end (terminate) or ends them (kill), as AlarmProcess does; how many were alive.
    std::size_t terminateLeftovers(const std::vector<AlarmProcess*>& running);
    std::size_t killLeftovers(const std::vector<AlarmProcess*>& running);

    struct Os;

  private:
    std::unique_ptr<Os> os_;
};

}  // namespace zorvane::service
