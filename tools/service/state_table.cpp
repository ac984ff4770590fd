#include "tools/service/state_table.h"

#include <algorithm>
#include <set>

#include "thermometer/rom.h"

namespace zorvane::service {
namespace {

// What the configuration says of a sensor, as its outputs show it.
void describe(SensorSnapshot& snapshot, const SensorConfig& configured) {
    snapshot.name = configured.name;
    snapshot.low = configured.low;
    snapshot.high = configured.high;
    snapshot.order = configured.order;
}

}  // namespace

StateTable::StateTable(const ServiceConfig& config) : config_(config) {
    for (const auto& adapter : config.adapters) {
        AdapterSnapshot a;
        a.port = adapter.port;
        a.periodSeconds = adapter.periodSeconds;
        adapters_.push_back(a);
    }
}

StateTable::Sensor& StateTable::sensorFor(const std::string& adapter, const std::string& rom) {
    for (auto& s : sensors_)
        if (s.snapshot.adapter == adapter && s.snapshot.rom == rom) return s;
    Sensor s;
    // A configured sensor no bus had shown yet stood under no adapter; found, it keeps its alarms and
    // counters and takes its place among this adapter's sensors.
    const auto unplaced = std::find_if(sensors_.begin(), sensors_.end(), [&](const Sensor& other) {
        return other.snapshot.adapter.empty() && other.snapshot.rom == rom;
    });
    if (unplaced != sensors_.end()) {
        s = std::move(*unplaced);
        sensors_.erase(unplaced);
    } else {
        s.snapshot.rom = rom;
        if (const SensorConfig* configured = config_.sensor(rom)) describe(s.snapshot, *configured);
    }
    s.snapshot.adapter = adapter;
    // After the last sensor of the same adapter, so the list stays adapter by adapter.
    const auto last = std::find_if(sensors_.rbegin(), sensors_.rend(),
                                   [&](const Sensor& other) { return other.snapshot.adapter == adapter; });
    return *sensors_.insert(last == sensors_.rend() ? sensors_.end() : last.base(), std::move(s));
}

AlarmLimits StateTable::limitsOf(const SensorSnapshot& snapshot) const {
    return {snapshot.low, snapshot.high, config_.alarm.hysteresis, config_.alarm.missingAfter};
}

void StateTable::take(Sensor& sensor, std::optional<double> celsius, const std::string& status,
                      std::int64_t timeMs, std::vector<AlarmEvent>& alarms) {
    SensorSnapshot& s = sensor.snapshot;
    s.celsius = celsius;
    s.status = status;
    s.timeMs = timeMs;
    if (celsius)
        s.lastGoodMs = timeMs;
    else
        ++sensor.errorsByReason[status];
    for (const AlarmChange& change : sensor.alarms.update(celsius, limitsOf(s)))
        alarms.push_back({s.rom, s.name, alarmKindName(change.kind), change.on,
                          change.kind == AlarmKind::missing ? std::nullopt : celsius, timeMs});
    const auto shown = sensor.alarms.shown();
    s.alarm = shown ? std::optional<std::string>(alarmKindName(*shown)) : std::nullopt;
}

void StateTable::takeReading(const std::string& adapter, const thermometer::Reading& reading,
                             std::int64_t fallbackMs, std::vector<AlarmEvent>& alarms) {
    Sensor& sensor = sensorFor(adapter, thermometer::romText(reading.rom));
    const std::int64_t timeMs = reading.timeMs != 0 ? reading.timeMs : fallbackMs;
    if (reading.ok())
        take(sensor, reading.celsius(), "ok", timeMs, alarms);
    else
        take(sensor, std::nullopt, thermometer::failureReason(reading.failure), timeMs, alarms);
}

SensorSnapshot StateTable::applyReading(const std::string& adapter, const thermometer::Reading& reading) {
    const std::lock_guard lock(mutex_);
    RoundSoFar& soFar = roundsUnderWay_[adapter];
    const std::string rom = thermometer::romText(reading.rom);
    if (soFar.taken.insert(rom).second) takeReading(adapter, reading, 0, soFar.alarms);
    return sensorFor(adapter, rom).snapshot;
}

RoundOutcome StateTable::applyRound(const std::string& adapter, const thermometer::Round& round) {
    RoundOutcome outcome;
    outcome.adapter = adapter;
    outcome.index = round.index;
    outcome.startMs = round.startMs;
    outcome.durationUs = round.durationUs;
    outcome.adapterUp = round.adapterUp;

    const std::lock_guard lock(mutex_);
    // The readings taken in as they came count once; their alarm changes come first, in their order.
    RoundSoFar soFar;
    if (const auto underWay = roundsUnderWay_.find(adapter); underWay != roundsUnderWay_.end()) {
        soFar = std::move(underWay->second);
        roundsUnderWay_.erase(underWay);
    }
    outcome.alarms = std::move(soFar.alarms);
    std::set<std::string> seen = soFar.taken;
    for (const thermometer::Reading& reading : round.readings)
        if (seen.insert(thermometer::romText(reading.rom)).second)
            takeReading(adapter, reading, round.startMs, outcome.alarms);
    // A configured sensor that no bus has shown yet is there all the same, with no reading, so its
    // absence raises the missing alarm. With one adapter it can only be on that one; with several it
    // stands under none until found, and the first adapter's rounds count its rounds without a reading.
    const bool first = !config_.adapters.empty() && adapter == config_.adapters.front().port;
    if (first)
        for (const auto& entry : config_.sensors) {
            const std::string& rom = entry.first;
            if (std::any_of(sensors_.begin(), sensors_.end(),
                            [&](const Sensor& s) { return s.snapshot.rom == rom; }))
                continue;
            Sensor s;
            s.snapshot.rom = rom;
            s.snapshot.adapter = config_.adapters.size() == 1 ? adapter : std::string();
            describe(s.snapshot, entry.second);
            sensors_.push_back(std::move(s));
        }
    // A sensor the bus does not list answered nothing this round: its last value is no reading now.
    const char* absent = thermometer::failureReason(round.adapterUp ? thermometer::Failure::noResponse
                                                                    : thermometer::Failure::noPort);
    for (auto& sensor : sensors_) {
        const std::string& at = sensor.snapshot.adapter;
        if ((at == adapter || (first && at.empty())) && !seen.contains(sensor.snapshot.rom))
            take(sensor, std::nullopt, absent, round.startMs, outcome.alarms);
    }

    for (auto& a : adapters_) {
        if (a.port != adapter) continue;
        a.up = round.adapterUp;
        ++a.rounds;
        a.skippedRounds = round.skippedRounds;
        a.lastRoundMs = round.startMs;
        a.lastDurationUs = round.durationUs;
        const double seconds = static_cast<double>(round.durationUs) / 1e6;
        a.durationSumSeconds += seconds;
        for (std::size_t i = 0; i < kRoundDurationBucketCount; ++i)
            if (seconds <= kRoundDurationBuckets[i]) ++a.durationBucketCounts[i];
    }
    for (const auto& sensor : sensors_)
        if (sensor.snapshot.adapter == adapter || (first && sensor.snapshot.adapter.empty()))
            outcome.sensors.push_back(sensor.snapshot);
    return outcome;
}

StateView StateTable::view() const {
    const std::lock_guard lock(mutex_);
    StateView v;
    v.adapters = adapters_;
    for (const auto& sensor : sensors_) {
        const SensorSnapshot& s = sensor.snapshot;
        v.sensors.push_back(s);
        SensorAlarmStates states{s.rom, s.name, s.adapter, {}};
        for (std::size_t k = 0; k < std::size(kAlarmKinds); ++k)
            states.on[k] = sensor.alarms.on(kAlarmKinds[k]);
        v.alarms.push_back(states);
        for (const auto& [reason, count] : sensor.errorsByReason)
            v.errors.push_back({s.rom, s.name, s.adapter, reason, count});
    }
    return v;
}

std::vector<SensorSnapshot> StateTable::sensors() const {
    const std::lock_guard lock(mutex_);
    std::vector<SensorSnapshot> out;
    for (const auto& sensor : sensors_) out.push_back(sensor.snapshot);
    return out;
}

std::vector<AdapterSnapshot> StateTable::adapters() const {
    const std::lock_guard lock(mutex_);
    return adapters_;
}

}  // namespace zorvane::service
