// The alarms of one sensor: above `high`, below `low` (each with hysteresis, so a value at the limit does
// not flap) and `missing` after missing_after rounds in a row without a reading. A failed read changes
// neither limit alarm: it is no temperature, high or low.
#pragma once

#include <optional>
#include <vector>

namespace zorvane::service {

enum class AlarmKind { high, low, missing };

// "high", "low", "missing": the word of the JSON, the metric's `kind` and ZORVANE_KIND.
const char* alarmKindName(AlarmKind kind);

inline constexpr AlarmKind kAlarmKinds[] = {AlarmKind::high, AlarmKind::low, AlarmKind::missing};

struct AlarmLimits {
    std::optional<double> low, high;  // °C
    double hysteresis = 0.5;          // °C back inside the limit before the alarm goes off
    int missingAfter = 3;             // rounds
};

struct AlarmChange {
    AlarmKind kind;
    bool on;
};

class SensorAlarms {
  public:
    // One round's result for the sensor: its temperature, or none when the read failed. The changes of
    // state it caused, in the order high, low, missing.
    std::vector<AlarmChange> update(std::optional<double> celsius, const AlarmLimits& limits);

    bool on(AlarmKind kind) const;
    // The alarm shown for the sensor: missing before high before low; none when all are off.
    std::optional<AlarmKind> shown() const;

  private:
    bool high_ = false, low_ = false, missing_ = false;
    int roundsWithoutReading_ = 0;
};

}  // namespace zorvane::service
