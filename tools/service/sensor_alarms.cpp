#include "tools/service/sensor_alarms.h"

namespace zorvane::service {
namespace {

// A limit alarm after one reading: `past` says whether the value is beyond the limit (the alarm's
// condition), `backInside` whether it is inside by the hysteresis. On only once the condition has held for
// the delay; a reading that does not pass the limit starts the wait again.
bool limitAlarm(bool on, std::optional<std::int64_t>& since, bool past, bool backInside, std::int64_t nowMs,
                std::int64_t delayMs) {
    if (on) return !backInside;
    if (!past) {
        since.reset();
        return false;
    }
    if (!since) since = nowMs;
    if (nowMs - *since < delayMs) return false;
    since.reset();
    return true;
}

}  // namespace

const char* alarmKindName(AlarmKind kind) {
    switch (kind) {
        case AlarmKind::high:
            return "high";
        case AlarmKind::low:
            return "low";
        case AlarmKind::missing:
            return "missing";
        case AlarmKind::adapter:
            return "adapter";
    }
    return "?";
}

std::optional<AlarmKind> alarmKindNamed(std::string_view name) {
    for (const AlarmKind kind : {AlarmKind::high, AlarmKind::low, AlarmKind::missing, AlarmKind::adapter})
        if (name == alarmKindName(kind)) return kind;
    return std::nullopt;
}

std::vector<AlarmChange> SensorAlarms::update(const SensorRound& round, const AlarmRules& rules) {
    std::vector<AlarmChange> changes;
    const auto set = [&](bool& state, AlarmKind kind, bool now) {
        if (state != now) changes.push_back({kind, now});
        state = now;
    };
    // A limit taken away (a reload) ends its alarm at once, reading or not.
    if (!rules.high) {
        highSince_.reset();
        set(high_, AlarmKind::high, false);
    }
    if (!rules.low) {
        lowSince_.reset();
        set(low_, AlarmKind::low, false);
    }
    if (round.celsius) {
        const double t = *round.celsius;
        if (rules.high)
            set(high_, AlarmKind::high,
                limitAlarm(high_, highSince_, t > *rules.high, t <= *rules.high - rules.hysteresis,
                           round.nowMs, rules.delayMs));
        if (rules.low)
            set(low_, AlarmKind::low,
                limitAlarm(low_, lowSince_, t < *rules.low, t >= *rules.low + rules.hysteresis, round.nowMs,
                           rules.delayMs));
        roundsWithoutReading_ = 0;
        set(missing_, AlarmKind::missing, false);
    } else if (round.adapterOpen) {
        if (roundsWithoutReading_ < rules.missingAfter) ++roundsWithoutReading_;
        if (roundsWithoutReading_ >= rules.missingAfter && round.nowMs >= rules.graceEndMs)
            set(missing_, AlarmKind::missing, true);
    }
    return changes;
}

bool SensorAlarms::on(AlarmKind kind) const {
    switch (kind) {
        case AlarmKind::high:
            return high_;
        case AlarmKind::low:
            return low_;
        case AlarmKind::missing:
            return missing_;
        case AlarmKind::adapter:
            return false;
    }
    return false;
}

std::optional<AlarmKind> SensorAlarms::shown() const {
    if (missing_) return AlarmKind::missing;
    if (high_) return AlarmKind::high;
    if (low_) return AlarmKind::low;
    return std::nullopt;
}

void SensorAlarms::restore(AlarmKind kind) {
    if (kind == AlarmKind::high) high_ = true;
    if (kind == AlarmKind::low) low_ = true;
    if (kind == AlarmKind::missing) {
        missing_ = true;
        roundsWithoutReading_ = 0;
    }
}

std::optional<bool> AdapterAlarm::update(bool open, std::int64_t nowMs, int missingAfter,
                                         std::int64_t graceEndMs) {
    if (open) {
        roundsAway_ = 0;
        if (!on_) return std::nullopt;
        on_ = false;
        return false;
    }
    if (roundsAway_ < missingAfter) ++roundsAway_;
    if (on_ || roundsAway_ < missingAfter || nowMs < graceEndMs) return std::nullopt;
    on_ = true;
    return true;
}

}  // namespace zorvane::service
