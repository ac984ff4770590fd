// Runs the configured alarm command once per change of an alarm's state, on a thread of its own, so a
// slow or failing command never holds up a round. The command is started without a shell (argv exactly
// as configured) with the event in ZORVANE_ROM, ZORVANE_NAME, ZORVANE_KIND, ZORVANE_CELSIUS and
// ZORVANE_STATE; one that runs past its time limit is killed, with its process group. Every failure
// (not started, a non-zero exit, a signal, killed on time) is one line of the log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/service/round_publisher.h"
#include "tools/service/service_log.h"

namespace zorvane::service {

inline constexpr std::chrono::seconds kAlarmCommandTimeLimit{10};
// Changes waiting for the command beyond this are dropped (and logged): a command that always hangs must
// not make the queue grow without bound.
inline constexpr std::size_t kAlarmCommandQueueLimit = 256;

class AlarmCommandRunner : public RoundPublisher {
  public:
    AlarmCommandRunner(std::vector<std::string> argv, LogSink log,
                       std::chrono::milliseconds timeLimit = kAlarmCommandTimeLimit);
    ~AlarmCommandRunner() override;

    void publish(const RoundOutcome& outcome) override;
    void stop() override;

  private:
    void run();
    void runOne(const AlarmEvent& event);

    std::vector<std::string> argv_;
    LogSink log_;
    std::chrono::milliseconds timeLimit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<AlarmEvent> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// The environment a command is started with: `inherited` without any ZORVANE_ variable, then the event's.
std::vector<std::string> alarmEnvironment(const AlarmEvent& event, char** inherited);

}  // namespace zorvane::service
