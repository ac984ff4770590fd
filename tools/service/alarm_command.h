// Runs the configured alarm command once per change of an alarm's state, on a thread of its own, so a
// slow or failing command never holds up a round. The command is started without a shell (argv exactly
// as configured) with the event in ZORVANE_ROM, ZORVANE_NAME, ZORVANE_KIND, ZORVANE_CELSIUS, ZORVANE_STATE,
// ZORVANE_TIME, ZORVANE_ADAPTER and ZORVANE_ID, kept together with all it starts (alarm_processes.h). Up to
// kAlarmCommandsAtOnce run side by side (the changes of one alarm one after the other, in order:
// alarm_command_queue.h); one that runs past its time limit is asked to end, with what it started, and
// ended a moment later. At stop the changes still waiting are logged and not run, the commands running are
// ended so, and so is whatever they left behind, a daemon started with setsid included. Every failure (not
// started, a non-zero exit, a signal, ended on time or at stop, a change dropped) is one line of the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/service/alarm_command_queue.h"
#include "tools/service/alarm_processes.h"
#include "tools/service/round_publisher.h"
#include "tools/service/service_log.h"

namespace zorvane::service {

inline constexpr std::chrono::seconds kAlarmCommandTimeLimit{10};
// Commands running at once: a command that hangs costs one of them until its time limit, not every alarm.
inline constexpr std::size_t kAlarmCommandsAtOnce = 4;
// Between the request to end and the end, for a command past its limit or running at stop.
inline constexpr std::chrono::milliseconds kAlarmCommandTermGrace{250};

class AlarmCommandRunner : public RoundPublisher {
  public:
    AlarmCommandRunner(std::vector<std::string> argv, LogSink log,
                       std::chrono::milliseconds timeLimit = kAlarmCommandTimeLimit);
    ~AlarmCommandRunner() override;
    AlarmCommandRunner(const AlarmCommandRunner&) = delete;
    AlarmCommandRunner& operator=(const AlarmCommandRunner&) = delete;

    void publish(const RoundOutcome& outcome) override;
    // The command from the next change on (a reload); the commands running finish as they were started.
    // Empty: no command, and changes are no longer queued.
    void setCommand(std::vector<std::string> argv);
    // Within about half a second: the grace and what the killed commands left to reap.
    void stop() override;

  private:
    using Clock = std::chrono::steady_clock;
    struct Running {
        AlarmEvent event;
        std::unique_ptr<AlarmProcess> process;
        Clock::time_point deadline;
        std::string endedBecause;  // why we ended it: logged when it has ended
        std::optional<Clock::time_point> killAt;
        std::string program;  // as it was started, for the log
    };

    void run();
    void start(const AlarmEvent& event);
    void waitForChange(Clock::time_point reapAt);
    void reapEnded();
    void enforceLimits();
    void endEverything();
    void terminate(Running& command, const std::string& because);
    std::vector<AlarmProcess*> runningProcesses() const;
    void wake();

    LogSink log_;
    std::chrono::milliseconds timeLimit_;
    AlarmProcesses processes_;
    bool everStarted_ = false;

    std::mutex mutex_;  // guards argv_, queue_ and stopping_
    std::vector<std::string> argv_;
    AlarmCommandQueue queue_;
    bool stopping_ = false;

    std::vector<Running> running_;  // the runner's thread's alone
    std::thread thread_;
};

// A command's exit code as the log gives it: in decimal, and a Windows crash (0xC0000005) in hexadecimal.
std::string exitCodeText(std::uint32_t code);

// The environment a command is started with: `inherited` without any ZORVANE_ variable, then the event's.
std::vector<std::string> alarmEnvironment(const AlarmEvent& event, const std::vector<std::string>& inherited);

}  // namespace zorvane::service
