// `log` on the simulated clock: rounds at start + k × period, late periods skipped, a failing device in
// every round, sensors joining at the ten minutes' search, and a stop request ending after the rows in hand.
#include <gtest/gtest.h>

#include "tests/cli/cli_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tools/cli/commands.h"

namespace zorvane::testing {
namespace {

using cli::Format;

class LogTest : public CliTest {
  protected:
    int log(double periodSeconds, std::uint64_t count, cli::CommandContext c) {
        cli::LogOptions options;
        options.periodUs = static_cast<std::uint64_t>(periodSeconds * 1e6);
        options.count = count;
        return cli::runLog(c, "COM1", {}, options);
    }

    // The seconds of each row's time, in order (rows after the CSV header).
    std::vector<std::string> rowSeconds() const {
        std::vector<std::string> seconds;
        for (const auto& row : rows())
            if (row.starts_with("2026-")) seconds.push_back(row.substr(17, 2));
        return seconds;
    }
};

TEST_F(LogTest, RoundsStartAtStartPlusKPeriods) {
    addSensor(1, 21.0);
    const double ms = elapsedMs([&] { EXPECT_EQ(log(3, 3, context(Format::csv)), cli::kExitOk); });
    // Three rounds of about 0.76 s each, starting at 0, 3 and 6 s.
    EXPECT_GE(ms, 6750.0);
    EXPECT_LT(ms, 7000.0);
    EXPECT_EQ(rowSeconds(), (std::vector<std::string>{"12", "15", "18"}));
    EXPECT_EQ(rows().front(), "time,rom,celsius,error\r");
}

TEST_F(LogTest, EachRowNamesTheMomentItsReadingWasTakenOnOneClock) {
    addSensor(1, 21.0);
    cli::CommandContext c = context(Format::csv);
    c.style.precise = true;
    c.wallStartMs += 900;  // started at 04:31:12.900
    EXPECT_EQ(log(2, 2, c), cli::kExitOk);
    const auto lines = rows();
    ASSERT_EQ(lines.size(), 3u) << out.text;
    // Read after the search and the conversion (750 ms in the model): 13.65..13.90, a second after the
    // start's, which a time counted from the start's whole second would have named 12; the next one 2 s
    // later, within the poll that saw each conversion's end.
    const auto msOf = [](const std::string& row) {
        return std::stoi(row.substr(17, 2)) * 1000 + std::stoi(row.substr(20, 3));
    };
    EXPECT_GE(msOf(lines[1]), 13'650) << lines[1];
    EXPECT_LT(msOf(lines[1]), 13'900) << lines[1];
    EXPECT_NEAR(msOf(lines[2]) - msOf(lines[1]), 2000, 2) << lines[2];
    EXPECT_EQ(lines[1].substr(23, 2), "Z,") << lines[1];
}

TEST_F(LogTest, APeriodWhoseRoundRanLateIsSkippedNotQueued) {
    // A parasite-powered bus waits 1.125 s per round: longer than the 1 s period.
    addSensor(1, 21.0)->setParasitePower(true);
    const double ms = elapsedMs([&] { EXPECT_EQ(log(1, 3, context(Format::csv)), cli::kExitOk); });
    // Rounds at 0, 2 and 4 s (1 and 3 skipped); queued ones would have run back to back, ending near 3.5 s.
    EXPECT_GE(ms, 5100.0);
    EXPECT_LT(ms, 5600.0);
    EXPECT_EQ(rowSeconds(), (std::vector<std::string>{"13", "15", "17"}));
}

TEST_F(LogTest, ADeviceThatStopsAnsweringGivesErrorRowsNotAGap) {
    addSensor(1, 21.0);
    auto leaving = addSensor(2, 22.0);
    cli::CommandContext c = context(Format::csv);
    // Unplugged once the header and the first round are written, while the log sleeps.
    c.stopRequested = [&] {
        if (rows().size() >= 3) leaving->unplug();
        return false;
    };
    EXPECT_EQ(log(2, 3, c), cli::kExitFailed);
    const std::string rom = cli::romText(leaving->rom());
    int errors = 0, readings = 0;
    for (const auto& row : rows()) {
        if (row.find(rom + ",,") != std::string::npos) ++errors;
        if (row.find(rom + ",22,") != std::string::npos) ++readings;
    }
    EXPECT_EQ(readings, 1);
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(rows().size(), 7u) << out.text;
}

TEST_F(LogTest, WithoutRomsASensorPluggedInJoinsAtTheTenMinutesSearch) {
    addSensor(1, 21.0);
    std::shared_ptr<sim::Ds18b20> late;
    cli::CommandContext c = context(Format::csv);
    const std::uint64_t start = platform::sim::nowNs();
    c.stopRequested = [&] {
        if (!late && platform::sim::nowNs() - start > 30'000'000'000ull) late = addSensor(2, 23.5);
        return false;
    };
    EXPECT_EQ(log(120, 7, c), cli::kExitOk);
    ASSERT_TRUE(late);
    // Rounds every 2 minutes: the sensor plugged in at 30 s is found by the search after the round at
    // 600 s and read in the round at 720 s.
    int joined = 0;
    for (const auto& row : rows())
        joined += row.find(cli::romText(late->rom()) + ",23.5,") != std::string::npos;
    EXPECT_EQ(joined, 1);
    EXPECT_EQ(rows().size(), 1u + 7 + 1);
}

TEST_F(LogTest, AStopRequestEndsAfterTheRowsInHandWithExitZero) {
    addSensor(1, 21.0);
    addSensor(2, 22.0);
    cli::CommandContext c = context(Format::json);
    c.stopRequested = [&] { return !out.text.empty(); };
    cli::LogOptions options;
    options.periodUs = 1'000'000;
    EXPECT_EQ(cli::runLog(c, "COM1", {}, options), cli::kExitOk);
    // The whole first round, each row a whole line.
    ASSERT_EQ(rows().size(), 2u) << out.text;
    for (const auto& row : rows()) EXPECT_TRUE(row.starts_with("{\"time\":") && row.ends_with("}")) << row;
}

TEST_F(LogTest, AnOutputFileWithAnotherHeaderIsRefusedBeforeTheBusIsTouched) {
    addSensor(1, 21.0);
    const ScratchDir dir;
    const std::string path = dir.file("log.csv");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("time,rom,fahrenheit,error\r\n", f);
    std::fclose(f);
    cli::LogOptions options;
    options.periodUs = 1'000'000;
    options.count = 1;
    options.output = path;
    line->clearSent();
    EXPECT_EQ(cli::runLog(context(Format::csv), "COM1", {}, options), cli::kExitFailed);
    EXPECT_NE(err.text.find(path), std::string::npos) << err.text;
    EXPECT_TRUE(line->sent().empty());
}

}  // namespace
}  // namespace zorvane::testing
