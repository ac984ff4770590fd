// The grid rounds fall on: slots at start + k × period; the first at once; a round may start a moment
// late in its slot; a slot passed by more than that is skipped and counted, never taken late or queued.
#include "thermometer/round_grid.h"

#include <gtest/gtest.h>

namespace zorvane::thermometer {
namespace {

TEST(RoundGrid, SlotsStartAtStartPlusKPeriodsAndPassedOnesAreSkipped) {
    constexpr std::uint64_t kStart = 5'000'000, kPeriod = 1'000'000;
    RoundGrid grid(kStart, kPeriod);
    const struct {
        const char* what;
        std::uint64_t nowUs;
        std::uint64_t slot;
        std::uint64_t skipped;  // after taking it
    } steps[] = {
        {"the first slot is taken at once, a moment after the start", kStart + 1, 0, 0},
        {"the round ended within its period: the next slot is on time", kStart + 760'000, 1, 0},
        {"a sleep that overshot by 80 ms still starts in its slot", kStart + 2'080'000, 2, 0},
        {"a round that ran 2.5 periods: slots 3 and 4 are skipped, not queued", kStart + 4'500'000, 5, 2},
        {"150 ms past a slot's start is too late for it", kStart + 6'150'000, 7, 3},
        {"a clock before the next start never brings a taken slot back", kStart + 6'900'000, 8, 3},
    };
    for (const auto& s : steps) {
        const std::uint64_t k = grid.next(s.nowUs);
        EXPECT_EQ(k, s.slot) << s.what;
        grid.take(k);
        EXPECT_EQ(grid.skipped(), s.skipped) << s.what;
    }
    EXPECT_EQ(grid.slotStartUs(8), kStart + 8 * kPeriod);
}

TEST(RoundGrid, AShortPeriodAllowsHalfAPeriodOfLateness) {
    RoundGrid grid(0, 100'000);
    EXPECT_EQ(grid.lateUs(), 50'000u);
    EXPECT_EQ(grid.next(49'000), 0u);
    EXPECT_EQ(grid.next(51'000), 1u);
}

}  // namespace
}  // namespace zorvane::thermometer
