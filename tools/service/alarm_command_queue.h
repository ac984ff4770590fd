// The alarm command's waiting events: the order they run in and what is dropped when the command cannot
// keep up. The changes of one alarm (a sensor's `high`, `low` or `missing`) run one at a time, in order,
// so an `off` never overtakes its `on`; different alarms run side by side. Each alarm keeps at most a few
// changes waiting, and the oldest goes when it has more, so the command still hears the alarm's latest
// state from a sensor that flaps while it hangs; the whole queue is bounded too, and a change past that
// bound is not queued. Plain data: the runner locks it.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/service/sensor_snapshot.h"

namespace zorvane::service {

// Changes of one alarm waiting behind the one running.
inline constexpr std::size_t kAlarmCommandQueuePerAlarm = 4;
// Changes waiting in all: a command that always hangs must not make the queue grow without bound.
inline constexpr std::size_t kAlarmCommandQueueLimit = 256;

// The alarm an event belongs to: its sensor and kind.
std::string alarmKey(const AlarmEvent& event);
// "high on 28FF4A1B2C3D003B", as the log names an event.
std::string describeAlarmEvent(const AlarmEvent& event);

class AlarmCommandQueue {
  public:
    // Queues `event`; each event this drops is one line for the log, in the log's words.
    std::vector<std::string> push(const AlarmEvent& event);
    // The oldest event whose alarm is not in `busy` (alarmKey), taken out of the queue.
    std::optional<AlarmEvent> takeNext(const std::set<std::string>& busy);
    // Everything still waiting, oldest first; the queue is left empty.
    std::vector<AlarmEvent> takeAll();
    std::size_t size() const { return events_.size(); }

  private:
    std::deque<AlarmEvent> events_;
};

}  // namespace zorvane::service
