// The last reading of every sensor and the state of every adapter, updated by the bus loops as each
// reading comes and after each round, and read by HTTP (and any publisher) as copies taken under a short
// lock, so a reader never waits on the bus. It also keeps the alarms' state (sensor_alarms.h) and the
// counters the metrics show.
//
// Every sensor stands under one adapter, never none: the one its configuration names, else the one the
// history last saw it on, else the only adapter, else (until a bus shows it) the first. A sensor read on
// another adapter moves there, once: from then on the failures its old adapter reports for it say nothing
// of it, and only its new adapter's rounds carry it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "thermometer/bus_loop.h"
#include "tools/service/history_alarms.h"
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
    std::optional<std::string> id;
    double periodSeconds = 0;
    bool up = false;                  // the port was open for its last round
    bool alarm = false;               // its `adapter` alarm is on
    std::uint64_t rounds = 0;         // rounds taken since the start
    std::uint64_t skippedRounds = 0;  // grid slots skipped, in all
    std::optional<std::int64_t> lastRoundMs;
    std::uint64_t lastDurationUs = 0;
    std::uint64_t durationBucketCounts[kRoundDurationBucketCount] = {};  // cumulative, as Prometheus counts
    double durationSumSeconds = 0;
};

// The labels a sensor's series carry.
struct SensorLabels {
    std::string rom;
    std::optional<std::string> name;
    std::string adapter;
    std::optional<std::string> id;
};

struct ReadErrorCount {
    SensorLabels sensor;
    std::string reason;
    std::uint64_t count = 0;
};

struct SensorAlarmStates {
    SensorLabels sensor;
    bool on[std::size(kAlarmKinds)] = {};  // in the order of kAlarmKinds
};

// Which configuration is in force: its file's version and when it was read, and the last reload refused.
struct ConfigState {
    std::string file;
    std::string sha256;
    std::int64_t readMs = 0;                // wall time
    std::uint64_t reloads = 0;              // files taken in again since the start
    std::optional<std::int64_t> refusedMs;  // the last reload refused, when later than readMs
    std::string refusal;                    // why, "FILE:LINE: KEY: MESSAGE"
};

// Everything the outputs show, copied at one moment.
struct StateView {
    std::vector<SensorSnapshot> sensors;
    std::vector<SensorAlarmStates> alarms;
    std::vector<AdapterSnapshot> adapters;
    std::vector<ReadErrorCount> errors;  // every sensor and reason, from 0
    ConfigState config;
};

// Milliseconds on the steady clock: the alarms' delays and the startup grace count on it.
std::int64_t steadyClockMs();

class StateTable {
  public:
    // The startup grace counts from here, on `steadyMs`; `readMs`: when the configuration was read.
    explicit StateTable(const ServiceConfig& config, std::function<std::int64_t()> steadyMs = steadyClockMs,
                        std::int64_t readMs = 0);

    // A configuration read again, taken in between rounds: names, limits, ids and alarm rules from now on
    // (a limit taken away ends its alarm at the next round), sensors configured anew standing where they
    // would at the start, adapters added with nothing known of them yet. What it takes away goes with its
    // alarms, whose `off` it returns: an adapter removed, with the sensors it showed that are not
    // configured, and a sensor no longer configured that no bus has shown. A configured sensor under a
    // removed adapter stands where it would at the start. Readings, counters and alarm states go on for
    // everything else.
    std::vector<AlarmEvent> reconfigure(const ServiceConfig& config, std::int64_t readMs);
    // A reload refused: the configuration in force stays, and the refusal is shown.
    void refuseReload(std::int64_t atMs, const std::string& why);
    ConfigState configState() const;

    // Where the history last saw each sensor, by its key (SensorSnapshot::key): the adapter of a configured
    // sensor whose file names none, when it is still a configured port. Before the first round.
    void placeFromHistory(const std::map<std::string, std::string>& adapterByKey);
    // What the history says at the start, before the first round: the places above, and the alarms that were
    // on when the service stopped, on again without an event, so the rounds say nothing while they hold
    // and send the `off` of one that ended meanwhile. A sensor the file does not name stands, with its
    // alarm, under the adapter it was last seen on. How many alarms it turned on.
    std::size_t restore(const AlarmRecall& recall);

    // Takes one reading of the round under way on `adapter` in as soon as it is read: the sensor's last
    // reading and its alarms (whose changes, and its move if it moved, come with the round's outcome).
    // The sensor as it stands, or none when the reading says nothing of it: a failure on an adapter it
    // does not stand under.
    std::optional<SensorSnapshot> applyReading(const std::string& adapter,
                                               const thermometer::Reading& reading);
    // Takes one round of `adapter` in: the readings not taken in yet, the sensors the round did not list,
    // their alarms, the adapter's counters and its alarm, and the sensors that moved to it.
    RoundOutcome applyRound(const std::string& adapter, const thermometer::Round& round);

    // The sensors whose last round gave no reading that are configured (moved away, absent at start) or
    // no bus has shown in this run (restored with an alarm): each bus loop tries those it does not read by
    // address (BusLoopHooks::wanted).
    std::vector<thermometer::Rom> wanted() const;

    StateView view() const;
    std::vector<SensorSnapshot> sensors() const;
    std::vector<AdapterSnapshot> adapters() const;

  private:
    struct Sensor {
        SensorSnapshot snapshot;
        SensorAlarms alarms;
        std::map<std::string, std::uint64_t> errorsByReason;
        bool placed = false;  // its adapter is known, not the first adapter standing in for one
        bool read = false;    // a bus has listed it
    };
    struct Adapter {
        AdapterSnapshot snapshot;
        AdapterAlarm alarm;
    };
    // What the readings of a round under way have done so far.
    struct RoundSoFar {
        std::set<std::string> taken;     // ROMs
        std::vector<AlarmEvent> alarms;  // the changes they caused
        std::vector<SensorMove> moves;
    };
    Sensor* find(const std::string& rom);
    Sensor& add(const std::string& rom, const std::string& adapter, bool placed);
    Sensor& moveTo(Sensor& sensor, const std::string& adapter);
    // The adapter a configured sensor stands under before a bus shows it, and whether that is known.
    std::pair<std::string, bool> startingPlace(const SensorConfig& configured) const;
    AlarmRules rulesOf(const SensorSnapshot& snapshot) const;
    void take(Sensor& sensor, std::optional<double> celsius, const std::string& status, std::int64_t timeMs,
              bool adapterOpen, std::int64_t nowMs, std::vector<AlarmEvent>& alarms);
    // The sensor a reading of `adapter` is about, moved there by a good one; null for a failure of a sensor
    // that stands under another adapter.
    Sensor* takeReading(const std::string& adapter, const thermometer::Reading& reading,
                        std::int64_t fallbackMs, bool adapterOpen, std::int64_t nowMs, RoundSoFar& soFar);
    static SensorLabels labelsOf(const SensorSnapshot& snapshot);

    const std::function<std::int64_t()> steadyMs_;
    const std::int64_t graceEndMs_;
    mutable std::mutex mutex_;
    ServiceConfig config_;
    ConfigState configState_;
    std::vector<Adapter> adapters_;                     // in the order of the configuration
    std::vector<Sensor> sensors_;                       // adapter by adapter, each in the order the bus gave
    std::map<std::string, RoundSoFar> roundsUnderWay_;  // by adapter
    std::map<std::string, std::vector<AlarmKind>> restoredLater_;  // by key: for a sensor not yet shown
};

}  // namespace zorvane::service
