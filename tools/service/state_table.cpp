#include "tools/service/state_table.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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
    snapshot.id = configured.id;
    snapshot.displayPrecision = configured.displayPrecision;
}

std::int64_t secondsToMs(double seconds) {
    return std::llround(seconds * 1000);
}

}  // namespace

std::int64_t steadyClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

StateTable::StateTable(const ServiceConfig& config, std::function<std::int64_t()> steadyMs,
                       std::int64_t readMs)
    : steadyMs_(std::move(steadyMs)),
      graceEndMs_(steadyMs_() + secondsToMs(config.alarm.startupGraceSeconds)),
      config_(config),
      configState_{config.file, config.sha256, readMs, 0, std::nullopt, {}} {
    for (const auto& adapter : config.adapters) {
        Adapter a;
        a.snapshot.port = adapter.port;
        a.snapshot.id = adapter.id;
        a.snapshot.periodSeconds = adapter.periodSeconds;
        adapters_.push_back(a);
    }
    // A configured sensor is there before any bus shows it, with no reading, so its absence raises the
    // missing alarm.
    for (const auto& [rom, sensor] : config.sensors) {
        const auto [adapter, placed] = startingPlace(sensor);
        add(rom, adapter, placed);
    }
}

std::pair<std::string, bool> StateTable::startingPlace(const SensorConfig& configured) const {
    if (configured.adapter) return {*configured.adapter, true};
    return {config_.adapters.front().port, config_.adapters.size() == 1};
}

std::vector<AlarmEvent> StateTable::reconfigure(const ServiceConfig& config, std::int64_t readMs) {
    const std::lock_guard lock(mutex_);
    config_ = config;
    configState_ = {config.file, config.sha256, readMs, configState_.reloads + 1, std::nullopt, {}};
    std::vector<AlarmEvent> offs;
    const auto configuredPort = [&](const std::string& port) {
        return std::any_of(config.adapters.begin(), config.adapters.end(),
                           [&](const AdapterConfig& a) { return a.port == port; });
    };

    std::vector<Adapter> adapters;
    for (const AdapterConfig& configured : config.adapters) {
        const auto known = std::find_if(adapters_.begin(), adapters_.end(),
                                        [&](const Adapter& a) { return a.snapshot.port == configured.port; });
        Adapter a = known != adapters_.end() ? std::move(*known) : Adapter{};
        a.snapshot.port = configured.port;
        a.snapshot.id = configured.id;
        a.snapshot.periodSeconds = configured.periodSeconds;
        adapters.push_back(std::move(a));
    }
    for (const Adapter& a : adapters_)
        if (a.alarm.on() && !configuredPort(a.snapshot.port))
            offs.push_back({"", std::nullopt, alarmKindName(AlarmKind::adapter), false, std::nullopt, readMs,
                            a.snapshot.port, a.snapshot.id});
    adapters_ = std::move(adapters);

    std::vector<Sensor> kept;
    for (Sensor& sensor : sensors_) {
        SensorSnapshot& s = sensor.snapshot;
        const SensorConfig* configured = config.sensor(s.rom);
        const bool adapterGone = !configuredPort(s.adapter);
        if (!configured && (!sensor.read || adapterGone)) {
            for (const AlarmKind kind : kAlarmKinds)
                if (sensor.alarms.on(kind))
                    offs.push_back(
                        {s.rom, s.name, alarmKindName(kind), false, std::nullopt, readMs, s.adapter, s.id});
            continue;
        }
        if (configured) {
            describe(s, *configured);
            if (adapterGone || (configured->adapter && *configured->adapter != s.adapter)) {
                std::tie(s.adapter, sensor.placed) = startingPlace(*configured);
            }
        } else {
            s.name.reset();
            s.low.reset();
            s.high.reset();
            s.order.reset();
            s.id.reset();
        }
        kept.push_back(std::move(sensor));
    }
    sensors_.clear();
    // Adapter by adapter again, each in the order it had.
    for (const Adapter& a : adapters_)
        for (Sensor& sensor : kept)
            if (sensor.snapshot.adapter == a.snapshot.port) sensors_.push_back(std::move(sensor));
    for (const auto& [rom, configured] : config.sensors)
        if (!find(rom)) {
            const auto [adapter, placed] = startingPlace(configured);
            add(rom, adapter, placed);
        }
    // What a round under way of a removed adapter had done is no longer anyone's.
    for (auto it = roundsUnderWay_.begin(); it != roundsUnderWay_.end();)
        it = configuredPort(it->first) ? std::next(it) : roundsUnderWay_.erase(it);
    return offs;
}

void StateTable::refuseReload(std::int64_t atMs, const std::string& why) {
    const std::lock_guard lock(mutex_);
    configState_.refusedMs = atMs;
    configState_.refusal = why;
}

ConfigState StateTable::configState() const {
    const std::lock_guard lock(mutex_);
    return configState_;
}

std::size_t StateTable::restore(const AlarmRecall& recall) {
    placeFromHistory(recall.adapterByKey);
    const std::lock_guard lock(mutex_);
    std::size_t restored = 0;
    for (const auto& alarm : recall.sensorAlarmsOn) {
        const std::string& key = alarm.first;
        const std::string& kindName = alarm.second;
        const auto kind = alarmKindNamed(kindName);
        if (!kind || *kind == AlarmKind::adapter) continue;
        ++restored;
        auto sensor = std::find_if(sensors_.begin(), sensors_.end(),
                                   [&](const Sensor& s) { return s.snapshot.key() == key; });
        if (sensor == sensors_.end()) {
            // A sensor the file does not name stands where it was last seen, with its alarm, until a bus
            // reads it again (it is looked for by address meanwhile) or a reload finds it still unread.
            const auto seen = recall.adapterByKey.find(key);
            const thermometer::RomParse rom = thermometer::parseRom(key);
            if (!rom.error.empty() || seen == recall.adapterByKey.end() ||
                std::none_of(adapters_.begin(), adapters_.end(),
                             [&](const Adapter& a) { return a.snapshot.port == seen->second; })) {
                restoredLater_[key].push_back(*kind);
                continue;
            }
            add(thermometer::romText(rom.rom), seen->second, true);
            sensor = std::find_if(sensors_.begin(), sensors_.end(),
                                  [&](const Sensor& s) { return s.snapshot.key() == key; });
        }
        sensor->alarms.restore(*kind);
        const auto shown = sensor->alarms.shown();
        sensor->snapshot.alarm = shown ? std::optional<std::string>(alarmKindName(*shown)) : std::nullopt;
    }
    for (const std::string& port : recall.adapterAlarmsOn)
        for (auto& a : adapters_)
            if (a.snapshot.port == port) {
                a.alarm.restore();
                a.snapshot.alarm = true;
                ++restored;
            }
    return restored;
}

void StateTable::placeFromHistory(const std::map<std::string, std::string>& adapterByKey) {
    const std::lock_guard lock(mutex_);
    for (auto& sensor : sensors_) {
        if (sensor.placed) continue;
        const auto seen = adapterByKey.find(sensor.snapshot.key());
        if (seen == adapterByKey.end()) continue;
        if (std::none_of(adapters_.begin(), adapters_.end(),
                         [&](const Adapter& a) { return a.snapshot.port == seen->second; }))
            continue;
        moveTo(sensor, seen->second).placed = true;
    }
}

StateTable::Sensor* StateTable::find(const std::string& rom) {
    for (auto& s : sensors_)
        if (s.snapshot.rom == rom) return &s;
    return nullptr;
}

StateTable::Sensor& StateTable::add(const std::string& rom, const std::string& adapter, bool placed) {
    Sensor s;
    s.snapshot.rom = rom;
    s.snapshot.adapter = adapter;
    s.placed = placed;
    if (const SensorConfig* configured = config_.sensor(rom)) describe(s.snapshot, *configured);
    // An alarm it had on when the service stopped, before any bus had shown it in this run.
    if (const auto later = restoredLater_.find(s.snapshot.key()); later != restoredLater_.end()) {
        for (const AlarmKind kind : later->second) s.alarms.restore(kind);
        const auto shown = s.alarms.shown();
        s.snapshot.alarm = shown ? std::optional<std::string>(alarmKindName(*shown)) : std::nullopt;
        restoredLater_.erase(later);
    }
    // Every reason from 0, so a rule on increase() sees the first failure too.
    for (const thermometer::Failure failure : thermometer::kFailures)
        s.errorsByReason[thermometer::failureReason(failure)] = 0;
    // After the last sensor of the same adapter, so the list stays adapter by adapter.
    const auto last = std::find_if(sensors_.rbegin(), sensors_.rend(),
                                   [&](const Sensor& other) { return other.snapshot.adapter == adapter; });
    return *sensors_.insert(last == sensors_.rend() ? sensors_.end() : last.base(), std::move(s));
}

StateTable::Sensor& StateTable::moveTo(Sensor& sensor, const std::string& adapter) {
    Sensor moved = std::move(sensor);
    sensors_.erase(sensors_.begin() + (&sensor - sensors_.data()));
    moved.snapshot.adapter = adapter;
    moved.placed = true;
    const auto last = std::find_if(sensors_.rbegin(), sensors_.rend(),
                                   [&](const Sensor& other) { return other.snapshot.adapter == adapter; });
    return *sensors_.insert(last == sensors_.rend() ? sensors_.end() : last.base(), std::move(moved));
}

AlarmRules StateTable::rulesOf(const SensorSnapshot& snapshot) const {
    const SensorConfig* configured = config_.sensor(snapshot.rom);
    const double delay =
        configured && configured->delaySeconds ? *configured->delaySeconds : config_.alarm.delaySeconds;
    return {snapshot.low,       snapshot.high, config_.alarm.hysteresis, config_.alarm.missingAfter,
            secondsToMs(delay), graceEndMs_};
}

SensorLabels StateTable::labelsOf(const SensorSnapshot& s) {
    return {s.rom, s.name, s.adapter, s.id};
}

void StateTable::take(Sensor& sensor, std::optional<double> celsius, const std::string& status,
                      std::int64_t timeMs, bool adapterOpen, std::int64_t nowMs,
                      std::vector<AlarmEvent>& alarms) {
    SensorSnapshot& s = sensor.snapshot;
    s.celsius = celsius;
    s.status = status;
    s.timeMs = timeMs;
    if (celsius) {
        s.lastGoodMs = timeMs;
        s.lastGoodCelsius = celsius;
    } else {
        ++sensor.errorsByReason[status];
        ++s.readErrors;
    }
    for (const AlarmChange& change : sensor.alarms.update({celsius, adapterOpen, nowMs}, rulesOf(s)))
        alarms.push_back({s.rom, s.name, alarmKindName(change.kind), change.on,
                          change.kind == AlarmKind::missing ? std::nullopt : celsius, timeMs, s.adapter,
                          s.id});
    const auto shown = sensor.alarms.shown();
    s.alarm = shown ? std::optional<std::string>(alarmKindName(*shown)) : std::nullopt;
}

StateTable::Sensor* StateTable::takeReading(const std::string& adapter, const thermometer::Reading& reading,
                                            std::int64_t fallbackMs, bool adapterOpen, std::int64_t nowMs,
                                            RoundSoFar& soFar) {
    const std::string rom = thermometer::romText(reading.rom);
    Sensor* sensor = find(rom);
    if (!sensor) {
        sensor = &add(rom, adapter, true);
    } else if (sensor->snapshot.adapter != adapter) {
        // A failure here says nothing of a sensor that stands under another adapter; a reading says it is
        // here now.
        if (!reading.ok()) return nullptr;
        if (sensor->placed)
            soFar.moves.push_back({rom, sensor->snapshot.name, sensor->snapshot.adapter, adapter});
        sensor = &moveTo(*sensor, adapter);
    }
    sensor->placed = true;
    sensor->read = true;
    soFar.taken.insert(rom);
    const std::int64_t timeMs = reading.timeMs != 0 ? reading.timeMs : fallbackMs;
    if (reading.resolutionBits != 0) sensor->snapshot.resolutionBits = reading.resolutionBits;
    if (reading.ok())
        take(*sensor, reading.celsius(), "ok", timeMs, adapterOpen, nowMs, soFar.alarms);
    else
        take(*sensor, std::nullopt, thermometer::failureReason(reading.failure), timeMs, adapterOpen, nowMs,
             soFar.alarms);
    return sensor;
}

std::optional<SensorSnapshot> StateTable::applyReading(const std::string& adapter,
                                                       const thermometer::Reading& reading) {
    const std::lock_guard lock(mutex_);
    RoundSoFar& soFar = roundsUnderWay_[adapter];
    const std::string rom = thermometer::romText(reading.rom);
    if (soFar.taken.contains(rom)) return find(rom)->snapshot;
    const bool open = reading.failure != thermometer::Failure::noPort;
    const Sensor* sensor = takeReading(adapter, reading, 0, open, steadyMs_(), soFar);
    if (!sensor) return std::nullopt;
    return sensor->snapshot;
}

RoundOutcome StateTable::applyRound(const std::string& adapter, const thermometer::Round& round) {
    RoundOutcome outcome;
    outcome.adapter = adapter;
    outcome.index = round.index;
    outcome.startMs = round.startMs;
    outcome.durationUs = round.durationUs;
    outcome.adapterUp = round.adapterUp;

    const std::lock_guard lock(mutex_);
    const std::int64_t now = steadyMs_();
    // The readings taken in as they came count once; their alarm changes come first, in their order.
    RoundSoFar soFar;
    if (const auto underWay = roundsUnderWay_.find(adapter); underWay != roundsUnderWay_.end()) {
        soFar = std::move(underWay->second);
        roundsUnderWay_.erase(underWay);
    }
    for (const thermometer::Reading& reading : round.readings)
        if (!soFar.taken.contains(thermometer::romText(reading.rom)))
            takeReading(adapter, reading, round.startMs, round.adapterUp, now, soFar);
    outcome.alarms = std::move(soFar.alarms);
    outcome.moves = std::move(soFar.moves);
    const std::set<std::string>& seen = soFar.taken;
    // A sensor of this adapter that the bus does not list answered nothing this round: its last value is
    // no reading now.
    const char* absent = thermometer::failureReason(round.adapterUp ? thermometer::Failure::noResponse
                                                                    : thermometer::Failure::noPort);
    for (auto& sensor : sensors_)
        if (sensor.snapshot.adapter == adapter && !seen.contains(sensor.snapshot.rom))
            take(sensor, std::nullopt, absent, round.startMs, round.adapterUp, now, outcome.alarms);

    for (auto& [a, alarm] : adapters_) {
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
        if (const auto change = alarm.update(round.adapterUp, now, config_.alarm.missingAfter, graceEndMs_))
            outcome.alarms.push_back({"", std::nullopt, alarmKindName(AlarmKind::adapter), *change,
                                      std::nullopt, round.startMs, adapter, a.id});
        a.alarm = alarm.on();
    }
    for (const auto& sensor : sensors_)
        if (sensor.snapshot.adapter == adapter) outcome.sensors.push_back(sensor.snapshot);
    return outcome;
}

std::vector<thermometer::Rom> StateTable::wanted() const {
    const std::lock_guard lock(mutex_);
    std::vector<thermometer::Rom> roms;
    for (const Sensor& sensor : sensors_)
        if (sensor.snapshot.status != "ok" && (config_.sensor(sensor.snapshot.rom) || !sensor.read))
            roms.push_back(thermometer::parseRom(sensor.snapshot.rom).rom);
    return roms;
}

StateView StateTable::view() const {
    const std::lock_guard lock(mutex_);
    StateView v;
    for (const auto& a : adapters_) v.adapters.push_back(a.snapshot);
    v.config = configState_;
    for (const auto& sensor : sensors_) {
        const SensorSnapshot& s = sensor.snapshot;
        v.sensors.push_back(s);
        SensorAlarmStates states{labelsOf(s), {}};
        for (std::size_t k = 0; k < std::size(kAlarmKinds); ++k)
            states.on[k] = sensor.alarms.on(kAlarmKinds[k]);
        v.alarms.push_back(states);
        for (const auto& [reason, count] : sensor.errorsByReason)
            v.errors.push_back({labelsOf(s), reason, count});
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
    std::vector<AdapterSnapshot> out;
    for (const auto& a : adapters_) out.push_back(a.snapshot);
    return out;
}

}  // namespace zorvane::service
