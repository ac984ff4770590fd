// The alarms of one sensor: each limit with its hysteresis, the missing alarm after its rounds, and a
// failed read that is no temperature for either limit.
#include <gtest/gtest.h>

#include "tools/service/sensor_alarms.h"

namespace zorvane::service {
namespace {

struct Step {
    std::optional<double> celsius;
    const char* shown;                 // the alarm shown after it, "" for none
    std::vector<AlarmChange> changes;  // the changes it causes
};

bool operator==(const AlarmChange& a, const AlarmChange& b) {
    return a.kind == b.kind && a.on == b.on;
}

void run(const AlarmLimits& limits, const std::vector<Step>& steps) {
    SensorAlarms alarms;
    int n = 0;
    for (const Step& step : steps) {
        ++n;
        const auto changes = alarms.update(step.celsius, limits);
        EXPECT_EQ(changes, step.changes) << "step " << n;
        const auto shown = alarms.shown();
        EXPECT_STREQ(shown ? alarmKindName(*shown) : "", step.shown) << "step " << n;
    }
}

constexpr AlarmKind kHigh = AlarmKind::high, kLow = AlarmKind::low, kMissing = AlarmKind::missing;

TEST(SensorAlarms, HighComesOnAboveTheLimitAndGoesOffOnlyBelowItByTheHysteresis) {
    run({std::nullopt, 8.0, 0.5, 3}, {
        {8.0, "", {}},                  // at the limit: not above it
        {8.0625, "high", {{kHigh, true}}},
        {8.0, "high", {}},              // back at the limit: still on, no flapping
        {7.5625, "high", {}},
        {7.5, "", {{kHigh, false}}},    // the limit less the hysteresis
        {7.9, "", {}},
        {8.1, "high", {{kHigh, true}}},
    });
}

TEST(SensorAlarms, LowComesOnBelowTheLimitAndGoesOffOnlyAboveItByTheHysteresis) {
    run({0.0, std::nullopt, 0.5, 3}, {
        {0.0, "", {}},
        {-0.0625, "low", {{kLow, true}}},
        {0.4375, "low", {}},
        {0.5, "", {{kLow, false}}},
        {-10.0, "low", {{kLow, true}}},
    });
}

TEST(SensorAlarms, NoHysteresisTurnsOffAtTheLimitItself) {
    run({std::nullopt, 8.0, 0.0, 3}, {
        {8.5, "high", {{kHigh, true}}},
        {8.0, "", {{kHigh, false}}},
    });
}

TEST(SensorAlarms, MissingAfterItsRoundsAndFailedReadsLeaveTheLimitsAlone) {
    run({0.0, 8.0, 0.5, 3}, {
        {9.0, "high", {{kHigh, true}}},
        {std::nullopt, "high", {}},     // a failed read is neither hot nor cold
        {std::nullopt, "high", {}},
        {std::nullopt, "missing", {{kMissing, true}}},  // shown before high
        {std::nullopt, "missing", {}},
        {4.0, "", {{kHigh, false}, {kMissing, false}}},
        {std::nullopt, "", {}},
        {4.0, "", {}},                  // a good reading restarts the count
        {std::nullopt, "", {}},
        {std::nullopt, "", {}},
        {std::nullopt, "missing", {{kMissing, true}}},
        {-1.0, "low", {{kLow, true}, {kMissing, false}}},
    });
}

TEST(SensorAlarms, ASensorWithoutLimitsOnlyEverMisses) {
    run({std::nullopt, std::nullopt, 0.5, 1}, {
        {125.0, "", {}},
        {-55.0, "", {}},
        {std::nullopt, "missing", {{kMissing, true}}},
        {20.0, "", {{kMissing, false}}},
    });
}

}  // namespace
}  // namespace zorvane::service
