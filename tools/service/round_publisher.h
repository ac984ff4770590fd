// Where the outputs of the service take each round: the history, the alarm command and MQTT each
// implement RoundPublisher, and the service hands every adapter's round to every publisher, and each
// reading as it comes to those that want it sooner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/service/sensor_snapshot.h"

namespace zorvane::service {

// One adapter's round as the state table saw it.
struct RoundOutcome {
    std::string adapter;       // the port as configured
    std::uint64_t index = 0;   // k of the adapter's grid
    std::int64_t startMs = 0;  // wall time of the round's start
    std::uint64_t durationUs = 0;
    bool adapterUp = false;
    std::vector<SensorSnapshot> sensors;  // every sensor of this adapter after the round, failures included
    std::vector<AlarmEvent> alarms;       // the changes of state this round caused
    std::vector<SensorMove> moves;        // sensors read on this adapter that stood under another
};

class RoundPublisher {
  public:
    virtual ~RoundPublisher() = default;
    // Called after each round on that adapter's loop thread (so adapters may call it at once): it must
    // return at once, queuing whatever is slow (a disk, a network, a child process).
    virtual void publish(const RoundOutcome& outcome) = 0;
    // One sensor as it stands after its reading, as soon as it is read, before its round ends (which
    // publish() then hands on whole); on the loop's thread and returning at once, as publish() does.
    virtual void publishReading(const SensorSnapshot& sensor) { (void)sensor; }
    // The service is stopping: finish or drop what is queued, within a second, and return.
    virtual void stop() {}
};

}  // namespace zorvane::service
