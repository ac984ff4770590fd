// Thinning a history for the chart: the extremes of every stretch and the gaps of failed reads survive,
// the count stays within what was asked, the order is time order.
#include "tools/service/downsample.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zorvane::service {
namespace {

std::vector<HistoryPoint> week(std::size_t n) {
    std::vector<HistoryPoint> points;
    for (std::size_t i = 0; i < n; ++i)
        points.push_back(
            {static_cast<std::int64_t>(i) * 10'000, 4.0 + std::sin(static_cast<double>(i) / 500.0)});
    return points;
}

TEST(Downsample, AShortHistoryComesBackAsItIs) {
    const std::vector<HistoryPoint> points = {{0, 1.0}, {10, std::nullopt}, {20, 3.0}};
    EXPECT_EQ(downsampleMinMax(points, 3), points);
    EXPECT_EQ(downsampleMinMax({}, 1000), std::vector<HistoryPoint>{});
}

TEST(Downsample, AWeekOfReadingsKeepsEveryExtremeAndEveryGapWithinTheCount) {
    std::vector<HistoryPoint> points = week(60'480);  // 7 days at 10 s
    points[12'345].celsius = 30.0;                    // a spike of one reading
    points[40'000].celsius = -20.0;
    points[50'000].celsius = std::nullopt;  // one failed read
    for (std::size_t max : {1000u, 999u, 300u}) {
        const auto out = downsampleMinMax(points, max);
        EXPECT_LE(out.size(), max);
        EXPECT_GE(out.size(), max / 3 * 2 - 2);
        EXPECT_TRUE(
            std::is_sorted(out.begin(), out.end(), [](auto& a, auto& b) { return a.timeMs < b.timeMs; }));
        EXPECT_NE(std::find(out.begin(), out.end(), points[12'345]), out.end()) << max;
        EXPECT_NE(std::find(out.begin(), out.end(), points[40'000]), out.end()) << max;
        EXPECT_NE(std::find(out.begin(), out.end(), points[50'000]), out.end()) << max;
        EXPECT_EQ(out.front(),
                  points.front());  // sin rises from 0: the first reading is its bucket's minimum
        for (const auto& p : out) EXPECT_NE(std::find(points.begin(), points.end(), p), points.end());
    }
}

TEST(Downsample, AStretchOfFailuresStaysOneGapPerBucket) {
    std::vector<HistoryPoint> points;
    for (int i = 0; i < 90; ++i)
        points.push_back({i * 1000, i < 30 || i >= 60 ? std::optional(5.0) : std::nullopt});
    const auto out = downsampleMinMax(points, 9);  // three buckets of 30
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (HistoryPoint{0, 5.0}));
    EXPECT_EQ(out[1], (HistoryPoint{30'000, std::nullopt}));
    EXPECT_EQ(out[2], (HistoryPoint{60'000, 5.0}));
}

}  // namespace
}  // namespace zorvane::service
