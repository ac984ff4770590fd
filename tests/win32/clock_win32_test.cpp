// The Windows millisecond clock: it moves in single milliseconds (not the 10-16 ms steps of the tick
// count), never goes back, and a sleep lasts at least what was asked.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/support/clock_checks.h"

namespace zorvane::platform {
namespace {

TEST(ClockWin32, StepsInSingleMillisecondsAndNeverGoesBack) {
    std::uint32_t last = clockMs();
    const std::uint32_t start = last;
    int oneMsSteps = 0;
    while (static_cast<std::int32_t>(clockMs() - start) < 200) {
        const std::uint32_t now = clockMs();
        const auto step = static_cast<std::int32_t>(now - last);
        ASSERT_GE(step, 0);
        if (step == 1) ++oneMsSteps;
        last = now;
    }
    EXPECT_GT(oneMsSteps, 0) << "the clock never moved by a single millisecond";
}

TEST(ClockWin32, MicrosecondsRunWithTheMillisecondsAndNeverGoBack) {
    zorvane::testing::expectMicrosecondsRunWithMilliseconds();
}

TEST(ClockWin32, SleepLastsAtLeastTheTimeAsked) {
    for (std::uint32_t ms : {1u, 2u, 20u}) {
        const std::uint32_t before = clockMs();
        sleepMs(ms);
        EXPECT_GE(static_cast<std::int32_t>(clockMs() - before), static_cast<std::int32_t>(ms))
            << ms << " ms";
    }
    const std::uint32_t before = clockMs();
    sleepMs(0);
    EXPECT_LT(static_cast<std::int32_t>(clockMs() - before), 50);
}

}  // namespace
}  // namespace zorvane::platform
