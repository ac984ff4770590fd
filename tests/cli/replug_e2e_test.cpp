// zorvane-cli log as a process on an adapter that is unplugged and plugged back: zorvane-sim hangs its
// terminal up (the port reads as gone and its name vanishes), then a new zorvane-sim publishes a terminal
// under the same name. The log gives error rows only for the rounds the adapter was away, one per period,
// then reads again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_child.h"

namespace zorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRom = "28FF112233440014";

struct Row {
    std::string time;
    std::string celsius;
    std::string error;
};

Row parseRow(const std::string& line) {
    // time,rom,celsius,error (the error quoted when it holds a comma; ours hold none)
    Row row;
    const auto rom = line.find(',');
    const auto celsius = line.find(',', rom + 1);
    const auto error = line.find(',', celsius + 1);
    row.time = line.substr(0, rom);
    row.celsius = line.substr(celsius + 1, error - celsius - 1);
    row.error = line.substr(error + 1);
    while (!row.error.empty() && row.error.back() == '\r') row.error.pop_back();
    return row;
}

TEST(LogReplug, ErrorRowsOnlyForTheRoundsTheAdapterWasAwayThenReadingsAgain) {
    const ScratchDir dir;
    const std::string link = dir.file("adapter");
    const std::vector<std::string> setup{"--link", link, "--sensor",
                                         std::string("rom=") + kRom + ",temp=21.5"};
    auto first = std::make_unique<SimChild>(setup);
    ASSERT_TRUE(first->ready());

    ChildProcess log({ZORVANE_CLI_PROGRAM, "log", link, "--every", "1", "--format", "csv"},
                     dir.file("stderr"));
    std::vector<Row> rows;
    const auto readRows = [&](auto&& until) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!until() && Clock::now() < deadline)
            if (auto line = log.readLine(std::chrono::seconds(1)); line && line->starts_with("20"))
                rows.push_back(parseRow(*line));
    };
    const auto count = [&](auto&& pred) {
        std::size_t n = 0;
        for (const Row& r : rows) n += pred(r);
        return n;
    };
    const auto readings = [](const Row& r) { return r.celsius == "21.5"; };

    readRows([&] { return count(readings) >= 2; });
    ASSERT_EQ(count(readings), 2u);
    ASSERT_EQ(first->control("hangup"), "ok");
    const auto away = Clock::now();
    // Gone for a few rounds: the name is gone with the terminal.
    readRows([&] { return rows.size() >= 5; });
    auto second = std::make_unique<SimChild>(setup);
    ASSERT_TRUE(second->ready());
    const auto back = Clock::now();
    readRows([&] { return count(readings) >= 4; });
    ::kill(log.pid(), SIGINT);
    EXPECT_EQ(log.wait(std::chrono::seconds(10)), 0);

    // Readings, then one block of failures, then readings: never a number in a failure's row.
    std::size_t firstError = rows.size(), lastError = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (readings(rows[i])) continue;
        EXPECT_EQ(rows[i].celsius, "") << i;
        firstError = std::min(firstError, i);
        lastError = i;
    }
    ASSERT_LT(firstError, rows.size());
    for (std::size_t i = firstError; i <= lastError; ++i) EXPECT_FALSE(readings(rows[i])) << i;
    EXPECT_TRUE(readings(rows.back()));
    // The round that met the hung-up terminal failed its exchange; the rest had no port to read.
    EXPECT_EQ(rows[firstError].error, "Ошибка обмена данными");
    for (std::size_t i = firstError + 1; i <= lastError; ++i)
        EXPECT_EQ(rows[i].error, "Нет открытого COM порта") << i;
    // One row per period: never two of a kind in the same second (a read that failed late in its round
    // may share a second with the next round's start), and no more failures than the seconds away.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i - 1].error == rows[i].error) {
            EXPECT_LT(rows[i - 1].time, rows[i].time) << i;
        }
    }
    const auto awaySeconds = std::chrono::duration_cast<std::chrono::seconds>(back - away).count();
    EXPECT_LE(lastError - firstError + 1, static_cast<std::size_t>(awaySeconds) + 2);
}

}  // namespace
}  // namespace zorvane::testing
