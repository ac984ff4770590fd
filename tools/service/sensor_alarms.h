// The alarms of one sensor, as plain rules over what each round says of it and a monotonic clock:
// - high above `high`, low below `low`: on once the value has stayed past its limit for `delayMs` (a failed
//   read neither breaks nor confirms that), off once the value is back inside the limit by `hysteresis`;
// - missing once `missingAfter` rounds in a row gave no reading while the sensor's adapter was open (a round
//   with the adapter away counts neither way: the adapter's own alarm stands for it), and never before the
//   startup grace has passed.
// A failed read changes neither limit alarm: it is no temperature, high or low.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zorvane::service {

enum class AlarmKind { high, low, missing, adapter };

// "high", "low", "missing", "adapter": the word of the JSON, the metric's `kind`, ZORVANE_KIND and the
// history's events.
const char* alarmKindName(AlarmKind kind);
std::optional<AlarmKind> alarmKindNamed(std::string_view name);

// The kinds a sensor has; `adapter` is its adapter's (AdapterAlarm).
inline constexpr AlarmKind kAlarmKinds[] = {AlarmKind::high, AlarmKind::low, AlarmKind::missing};

struct AlarmRules {
    std::optional<double> low, high;  // °C
    double hysteresis = 0.5;          // °C back inside the limit before the alarm goes off
    int missingAfter = 3;             // rounds
    std::int64_t delayMs = 0;         // a limit passed for this long before its alarm goes on
    std::int64_t graceEndMs = 0;      // on the clock of SensorRound::nowMs: no missing alarm starts before
};

// What one round says of the sensor.
struct SensorRound {
    std::optional<double> celsius;  // none: no reading (a failed read, or not listed by its bus)
    bool adapterOpen = true;        // its adapter's port was open for the round
    std::int64_t nowMs = 0;         // a monotonic clock, ms
};

struct AlarmChange {
    AlarmKind kind;
    bool on;
};

class SensorAlarms {
  public:
    // The changes of state the round caused, in the order high, low, missing.
    std::vector<AlarmChange> update(const SensorRound& round, const AlarmRules& rules);

    bool on(AlarmKind kind) const;
    // The alarm shown for the sensor: missing before high before low; none when all are off.
    std::optional<AlarmKind> shown() const;
    // An alarm that was on before the service started (its stored events): on again, without a change, so
    // the rounds turn it off if it no longer holds and say nothing while it does.
    void restore(AlarmKind kind);

  private:
    bool high_ = false, low_ = false, missing_ = false;
    // While a limit alarm is off: since when its limit has been passed, on the round's clock.
    std::optional<std::int64_t> highSince_, lowSince_;
    int roundsWithoutReading_ = 0;
};

// The alarm of one adapter whose port has not been open for `missingAfter` rounds in a row (unplugged,
// gone): one alarm for the cable in place of one per sensor. The startup grace holds it back as it holds
// back the sensors' missing alarms.
class AdapterAlarm {
  public:
    // The change the round caused, if any: on, or off at the first round with the port open.
    std::optional<bool> update(bool open, std::int64_t nowMs, int missingAfter, std::int64_t graceEndMs);
    bool on() const { return on_; }
    void restore() { on_ = true; }

  private:
    bool on_ = false;
    int roundsAway_ = 0;
};

}  // namespace zorvane::service
