#include "tools/service/sensor_alarms.h"

namespace zorvane::service {

const char* alarmKindName(AlarmKind kind) {
    switch (kind) {
        case AlarmKind::high:
            return "high";
        case AlarmKind::low:
            return "low";
        case AlarmKind::missing:
            return "missing";
    }
    return "?";
}

std::vector<AlarmChange> SensorAlarms::update(std::optional<double> celsius, const AlarmLimits& limits) {
    std::vector<AlarmChange> changes;
    const auto set = [&](bool& state, AlarmKind kind, bool now) {
        if (state != now) changes.push_back({kind, now});
        state = now;
    };
    if (celsius) {
        // On past the limit, off only once back inside it by the hysteresis.
        const double t = *celsius;
        set(high_, AlarmKind::high,
            limits.high && (high_ ? t > *limits.high - limits.hysteresis : t > *limits.high));
        set(low_, AlarmKind::low,
            limits.low && (low_ ? t < *limits.low + limits.hysteresis : t < *limits.low));
        roundsWithoutReading_ = 0;
        set(missing_, AlarmKind::missing, false);
    } else {
        if (roundsWithoutReading_ < limits.missingAfter) ++roundsWithoutReading_;
        set(missing_, AlarmKind::missing, roundsWithoutReading_ >= limits.missingAfter);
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
    }
    return false;
}

std::optional<AlarmKind> SensorAlarms::shown() const {
    if (missing_) return AlarmKind::missing;
    if (high_) return AlarmKind::high;
    if (low_) return AlarmKind::low;
    return std::nullopt;
}

}  // namespace zorvane::service
