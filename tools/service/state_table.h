// The last reading of every sensor and the state of every adapter, updated by the bus loops as each
// reading comes and after each round, and read by HTTP (and any publisher) as copies taken under a short
// lock, so a reader never waits on the bus. It also keeps the alarms' state and the counters the metrics
// show.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "thermometer/bus_loop.h"
#include "tools/service/round_publisher.h"
#include "tools/service/sensor_alarms.h"
#include "tools/service/sensor_snapshot.h"
#include "tools/service/service_config.h"

namespace zorvane::service {

// Upper bounds of the round-duration histogram, seconds: a round of a few sensors takes under a second;
// the long tail shows conversions stuck or an adapter timing out.
inline constexpr double kRoundDurationBuckets[] = {0.1, 0.25, 0.5, 0.75, 1, 1.5, 2.5, 5, 10, 30};
inline constexpr std::size_t kRoundDurationBucketCount = std::size(kRoundDurationBuckets);

struct AdapterSnapshot {
    std::string port;
    double periodSeconds = 0;
    bool up = false;                  // the port was open for its last round
    std::uint64_t rounds = 0;         // rounds taken since the start
    std::uint64_t skippedRounds = 0;  // grid slots skipped, in all
    std::optional<std::int64_t> lastRoundMs;
    std::uint64_t lastDurationUs = 0;
    std::uint64_t durationBucketCounts[kRoundDurationBucketCount] = {};  // cumulative, as Prometheus counts
    double durationSumSeconds = 0;
};

struct ReadErrorCount {
    std::string rom;
    std::optional<std::string> name;
    std::string adapter;
    std::string reason;
    std::uint64_t count = 0;
};

struct SensorAlarmStates {
    std::string rom;
    std::optional<std::string> name;
    std::string adapter;
    bool on[std::size(kAlarmKinds)] = {};  // in the order of kAlarmKinds
};

// Everything the outputs show, copied at one moment.
struct StateView {
    std::vector<SensorSnapshot> sensors;
    std::vector<SensorAlarmStates> alarms;
    std::vector<AdapterSnapshot> adapters;
    std::vector<ReadErrorCount> errors;
};

class StateTable {
  public:
    explicit StateTable(const ServiceConfig& config);

    // Takes one reading of the round under way on `adapter` in as soon as it is read: the sensor's last
    // reading and its alarms (whose changes come with the round's outcome). Returns the sensor as it stands.
    SensorSnapshot applyReading(const std::string& adapter, const thermometer::Reading& reading);
    // Takes one round of `adapter` in: the readings not taken in yet, the sensors the round did not list,
    // their alarms, the adapter's counters.
    RoundOutcome applyRound(const std::string& adapter, const thermometer::Round& round);

    StateView view() const;
    std::vector<SensorSnapshot> sensors() const;
    std::vector<AdapterSnapshot> adapters() const;

  private:
    struct Sensor {
        SensorSnapshot snapshot;
        SensorAlarms alarms;
        std::map<std::string, std::uint64_t> errorsByReason;
    };
    // What the readings of a round under way have done so far.
    struct RoundSoFar {
        std::set<std::string> taken;     // ROMs
        std::vector<AlarmEvent> alarms;  // the changes they caused
    };
    Sensor& sensorFor(const std::string& adapter, const std::string& rom);
    AlarmLimits limitsOf(const SensorSnapshot& snapshot) const;
    void take(Sensor& sensor, std::optional<double> celsius, const std::string& status, std::int64_t timeMs,
              std::vector<AlarmEvent>& alarms);
    void takeReading(const std::string& adapter, const thermometer::Reading& reading, std::int64_t fallbackMs,
                     std::vector<AlarmEvent>& alarms);

    const ServiceConfig& config_;
    mutable std::mutex mutex_;
    std::vector<AdapterSnapshot> adapters_;  // in the order of the configuration
    std::vector<Sensor> sensors_;            // adapter by adapter, each in the order the bus gave; a
                                             // configured sensor no bus has shown yet: adapter ""
    std::map<std::string, RoundSoFar> roundsUnderWay_;  // by adapter
};

}  // namespace zorvane::service
