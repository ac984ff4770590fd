// The alarm rules of a sensor and of an adapter, as tables of rounds: each limit with its hysteresis and its
// delay, the missing alarm after its rounds counted only while the adapter is open and held back by the
// startup grace, a failed read that is no temperature for either limit, a limit taken away, a state restored
// from before a restart, and the adapter's own alarm.
#include <gtest/gtest.h>

#include "tools/service/sensor_alarms.h"

namespace zorvane::service {

bool operator==(const AlarmChange& a, const AlarmChange& b) {
    return a.kind == b.kind && a.on == b.on;
}

namespace {

constexpr AlarmKind kHigh = AlarmKind::high, kLow = AlarmKind::low, kMissing = AlarmKind::missing;
constexpr std::nullopt_t kNoReading = std::nullopt;

struct Step {
    std::optional<double> celsius;
    const char* shown;                 // the alarm shown after it, "" for none
    std::vector<AlarmChange> changes;  // the changes it causes
    std::int64_t atMs = -1;            // the round's clock; -1: 10 s after the step before
    bool adapterOpen = true;
};

void run(const AlarmRules& rules, const std::vector<Step>& steps, SensorAlarms alarms = {}) {
    std::int64_t now = 0;
    int n = 0;
    for (const Step& step : steps) {
        ++n;
        now = step.atMs >= 0 ? step.atMs : now + 10'000;
        const auto changes = alarms.update({step.celsius, step.adapterOpen, now}, rules);
        EXPECT_TRUE(changes == step.changes) << "step " << n;
        const auto shown = alarms.shown();
        EXPECT_STREQ(shown ? alarmKindName(*shown) : "", step.shown) << "step " << n;
    }
}

AlarmRules limits(std::optional<double> low, std::optional<double> high, double hysteresis = 0.5,
                  int missingAfter = 3, std::int64_t delayMs = 0) {
    return {low, high, hysteresis, missingAfter, delayMs, 0};
}

TEST(SensorAlarms, HighComesOnAboveTheLimitAndGoesOffOnlyBelowItByTheHysteresis) {
    run(limits(std::nullopt, 8.0), {
                                       {8.0, "", {}},  // at the limit: not above it
                                       {8.0625, "high", {{kHigh, true}}},
                                       {8.0, "high", {}},  // back at the limit: still on, no flapping
                                       {7.5625, "high", {}},
                                       {7.5, "", {{kHigh, false}}},  // the limit less the hysteresis
                                       {7.9, "", {}},
                                       {8.1, "high", {{kHigh, true}}},
                                   });
}

TEST(SensorAlarms, LowComesOnBelowTheLimitAndGoesOffOnlyAboveItByTheHysteresis) {
    run(limits(0.0, std::nullopt), {
                                       {0.0, "", {}},
                                       {-0.0625, "low", {{kLow, true}}},
                                       {0.4375, "low", {}},
                                       {0.5, "", {{kLow, false}}},
                                       {-10.0, "low", {{kLow, true}}},
                                   });
}

TEST(SensorAlarms, NoHysteresisTurnsOffAtTheLimitItself) {
    run(limits(std::nullopt, 8.0, 0.0), {
                                            {8.5, "high", {{kHigh, true}}},
                                            {8.0, "", {{kHigh, false}}},
                                        });
}

// A door opened for a minute warms the air at the probe; the delay is two minutes.
TEST(SensorAlarms, ALimitMustBePassedForTheWholeDelayBeforeItsAlarmGoesOn) {
    run(limits(0.0, 5.0, 0.5, 3, 120'000), {
                                               {4.0, "", {}, 0},
                                               {7.0, "", {}, 10'000},  // the door opens: the wait starts
                                               {9.0, "", {}, 60'000},
                                               {4.5, "", {}, 70'000},   // closed before the delay ended
                                               {6.0, "", {}, 100'000},  // a new wait, from here
                                               {6.5, "", {}, 219'999},
                                               {6.5, "high", {{kHigh, true}}, 220'000},
                                               {4.75, "high", {}, 230'000},           // inside, not by 0.5
                                               {4.5, "", {{kHigh, false}}, 240'000},  // off at once
                                               {-1.0, "", {}, 250'000},
                                               {-1.0, "low", {{kLow, true}}, 370'000},
                                           });
}

TEST(SensorAlarms, AFailedReadNeitherBreaksNorConfirmsTheDelay) {
    run(limits(std::nullopt, 5.0, 0.5, 5, 60'000), {
                                                       {6.0, "", {}, 0},
                                                       {kNoReading, "", {}, 30'000},
                                                       {kNoReading, "", {}, 70'000},  // past the delay
                                                       {6.0, "high", {{kHigh, true}}, 80'000},
                                                   });
    // The delay past with the value back inside: no alarm, and the next rise waits afresh.
    run(limits(std::nullopt, 5.0, 0.5, 5, 60'000), {
                                                       {6.0, "", {}, 0},
                                                       {kNoReading, "", {}, 70'000},
                                                       {4.0, "", {}, 80'000},
                                                       {6.0, "", {}, 90'000},
                                                       {6.0, "high", {{kHigh, true}}, 150'000},
                                                   });
}

TEST(SensorAlarms, MissingAfterItsRoundsAndFailedReadsLeaveTheLimitsAlone) {
    run(limits(0.0, 8.0), {
                              {9.0, "high", {{kHigh, true}}},
                              {kNoReading, "high", {}},  // a failed read is neither hot nor cold
                              {kNoReading, "high", {}},
                              {kNoReading, "missing", {{kMissing, true}}},  // shown before high
                              {kNoReading, "missing", {}},
                              {4.0, "", {{kHigh, false}, {kMissing, false}}},
                              {kNoReading, "", {}},
                              {4.0, "", {}},  // a good reading restarts the count
                              {kNoReading, "", {}},
                              {kNoReading, "", {}},
                              {kNoReading, "missing", {{kMissing, true}}},
                              {-1.0, "low", {{kLow, true}, {kMissing, false}}},
                          });
}

TEST(SensorAlarms, RoundsWithTheAdapterAwayCountNeitherWayForTheMissingAlarm) {
    run(limits(std::nullopt, std::nullopt, 0.5, 3),
        {
            {kNoReading, "", {}},
            {kNoReading, "", {}, -1, false},  // the adapter is unplugged: its own alarm stands for these
            {kNoReading, "", {}, -1, false},
            {kNoReading, "", {}, -1, false},
            {kNoReading, "", {}, -1, false},
            {kNoReading, "", {}},                         // back, and the sensor still silent: two
            {kNoReading, "missing", {{kMissing, true}}},  // three rounds with the adapter open
            {kNoReading, "missing", {}, -1, false},       // on stays on while the adapter is away
            {3.0, "", {{kMissing, false}}},
        });
}

TEST(SensorAlarms, NoMissingAlarmStartsWithinTheStartupGrace) {
    AlarmRules rules = limits(std::nullopt, 8.0, 0.5, 2);
    rules.graceEndMs = 60'000;
    run(rules, {
                   {kNoReading, "", {}, 0},
                   {kNoReading, "", {}, 20'000},
                   {kNoReading, "", {}, 59'999},
                   {kNoReading, "missing", {{kMissing, true}}, 60'000},  // counted all the while
               });
    // The grace holds back only the missing alarm: a limit alarm is on at once.
    run(rules, {{9.0, "high", {{kHigh, true}}, 0}});
}

TEST(SensorAlarms, ALimitTakenAwayEndsItsAlarmAtTheNextRound) {
    SensorAlarms alarms;
    alarms.update({9.0, true, 0}, limits(std::nullopt, 8.0));
    ASSERT_TRUE(alarms.on(kHigh));
    const std::vector<AlarmChange> off{{kHigh, false}};
    EXPECT_TRUE(alarms.update({kNoReading, true, 10'000}, limits(std::nullopt, std::nullopt)) == off);
}

TEST(SensorAlarms, ARestoredAlarmSaysNothingWhileItHoldsAndGoesOffWhenItNoLongerDoes) {
    SensorAlarms high;
    high.restore(kHigh);
    run(limits(std::nullopt, 8.0), {{8.0, "high", {}}, {7.0, "", {{kHigh, false}}}}, high);
    SensorAlarms missing;
    missing.restore(kMissing);
    run(limits(std::nullopt, 8.0), {{kNoReading, "missing", {}}, {5.0, "", {{kMissing, false}}}}, missing);
}

TEST(SensorAlarms, ASensorWithoutLimitsOnlyEverMisses) {
    run(limits(std::nullopt, std::nullopt, 0.5, 1), {
                                                        {125.0, "", {}},
                                                        {-55.0, "", {}},
                                                        {kNoReading, "missing", {{kMissing, true}}},
                                                        {20.0, "", {{kMissing, false}}},
                                                    });
}

TEST(AdapterAlarm, OnAfterItsRoundsAwayOutsideTheGraceAndOffAtTheFirstRoundOpen) {
    struct Case {
        bool open;
        std::int64_t atMs;
        std::optional<bool> change;
    };
    const Case cases[] = {
        {false, 0, std::nullopt},      {false, 10'000, std::nullopt},   // late at boot, in the grace
        {false, 20'000, std::nullopt}, {true, 30'000, std::nullopt},    // came: nothing was ever said
        {false, 70'000, std::nullopt}, {false, 80'000, std::nullopt},   // unplugged
        {false, 90'000, true},         {false, 100'000, std::nullopt},  // one alarm, said once
        {true, 110'000, false},        {true, 120'000, std::nullopt},
    };
    AdapterAlarm alarm;
    for (const Case& c : cases) {
        EXPECT_EQ(alarm.update(c.open, c.atMs, 3, 60'000), c.change) << "at " << c.atMs;
        if (c.change) {
            EXPECT_EQ(alarm.on(), *c.change);
        }
    }
    AdapterAlarm restored;
    restored.restore();
    EXPECT_EQ(restored.update(false, 0, 3, 60'000), std::nullopt);
    EXPECT_EQ(restored.update(true, 10'000, 3, 60'000), false);
}

TEST(AlarmKinds, EachNameReadsBackAsItsKind) {
    for (const AlarmKind kind : {kHigh, kLow, kMissing, AlarmKind::adapter})
        EXPECT_EQ(alarmKindNamed(alarmKindName(kind)), kind);
    EXPECT_EQ(alarmKindNamed("warm"), std::nullopt);
}

}  // namespace
}  // namespace zorvane::service
