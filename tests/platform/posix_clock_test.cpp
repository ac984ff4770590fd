// The monotonic millisecond clock and the sleep, on the real clock: only lower bounds are exact.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>

#include "platform/clock.h"
#include "tests/support/clock_checks.h"

namespace {

using namespace zorvane::platform;

// Unsigned subtraction wraps modulo 2^32, so the difference holds even when the counter rolls over
// between the reads: a start of 0xFFFFFFF0 and a present 0x10 give 32. The signed result compares
// with plain int bounds and is right for spans below 2^31 ms, about 24 days.
std::int32_t since(std::uint32_t start) {
    return static_cast<std::int32_t>(clockMs() - start);
}

TEST(PosixClock, CountsMillisecondsOfTheMonotonicClock) {
    const std::uint32_t start = clockMs();
    const auto realStart = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - realStart < std::chrono::milliseconds(50)) {
    }
    const std::int32_t elapsed = since(start);
    // Two clocks are compared, so one millisecond of slack is left; the wide upper bound still
    // catches a wrong unit, since microseconds would give about 50,000.
    EXPECT_GE(elapsed, 49);
    EXPECT_LT(elapsed, 5000);
}

TEST(PosixClock, SleepLastsAtLeastItsTimeAndZeroReturnsAtOnce) {
    for (std::uint32_t ms : {1u, 20u}) {
        const std::uint32_t start = clockMs();
        sleepMs(ms);
        EXPECT_GE(since(start), static_cast<std::int32_t>(ms)) << ms;
    }
    const std::uint32_t start = clockMs();
    sleepMs(0);
    EXPECT_LT(since(start), 1000);
}

TEST(PosixClock, MicrosecondsRunWithTheMillisecondsAndNeverGoBack) {
    zorvane::testing::expectMicrosecondsRunWithMilliseconds();
}

volatile sig_atomic_t alarms = 0;
void onAlarm(int) {
    alarms = alarms + 1;
}

TEST(PosixClock, SignalsDoNotCutASleepShort) {
    struct sigaction action {};
    action.sa_handler = onAlarm;  // no SA_RESTART: the sleep sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    // First expiry after 5 ms, then one every 5 ms: a 60 ms sleep is interrupted about a dozen
    // times.
    itimerval every5ms{{0, 5000}, {0, 5000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every5ms, nullptr), 0);

    const std::uint32_t start = clockMs();
    sleepMs(60);
    const std::int32_t elapsed = since(start);

    itimerval off{};
    // The timer stops before the old handler returns, because SIGALRM under its default action
    // would end the test process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GT(alarms, 0);
    EXPECT_GE(elapsed, 60);
    EXPECT_LT(elapsed, 10'000);
}

}  // namespace
