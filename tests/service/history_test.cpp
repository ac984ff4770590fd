// The history file: one transaction per round, rows back by sensor and time, NULL and status for a failed
// read, the purge of old rows, and a writer that keeps a round it could not write until it can.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/service/round_builder.h"
#include "tests/support/scratch_dir.h"
#include "tools/service/downsample.h"
#include "tools/service/history_store.h"
#include "tools/service/history_writer.h"
#include "tools/service/state_table.h"

namespace zorvane::service {
namespace {

using namespace test_rounds;

class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override { config_.adapters = {{"/dev/ttyUSB0", 1'000'000, 1}}; }

    RoundOutcome outcome(std::uint64_t k, std::int64_t startMs, std::vector<thermometer::Reading> readings) {
        if (!table_) table_ = std::make_unique<StateTable>(config_);
        return table_->applyRound("/dev/ttyUSB0", round(k, startMs, std::move(readings)));
    }

    std::string path() const { return scratch_.file("history.sqlite"); }

    zorvane::testing::ScratchDir scratch_;
    ServiceConfig config_;
    std::unique_ptr<StateTable> table_;
};

TEST_F(HistoryTest, RowsComeBackBySensorAndTimeWithFailuresAsNull) {
    {
        HistoryStore store(path(), HistoryStore::Mode::write);
        store.writeRound(outcome(0, 1000, {reading(kFridge, 4.5, 1700), reading(kRoom, 21.0, 1750)}));
        store.writeRound(outcome(1, 2000,
                                 {reading(kFridge, std::nullopt, 2700, thermometer::Failure::badCrc),
                                  reading(kRoom, 21.5, 2750)}));
        store.writeRound(outcome(2, 3000, {reading(kFridge, 5.0, 3700), reading(kRoom, 22.0, 3750)}));
    }
    HistoryStore reader(path(), HistoryStore::Mode::read);
    EXPECT_EQ(reader.query(kFridge, 0, 10'000),
              (std::vector<HistoryPoint>{{1700, 4.5}, {2700, std::nullopt}, {3700, 5.0}}));
    EXPECT_EQ(reader.query(kRoom, 1750, 2750), (std::vector<HistoryPoint>{{1750, 21.0}, {2750, 21.5}}));
    EXPECT_TRUE(reader.query(kFreezer, 0, 10'000).empty());

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT status, celsius IS NULL FROM readings WHERE time_ms = 2700", -1, &st,
                       nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                 thermometer::failureReason(thermometer::Failure::badCrc));
    EXPECT_EQ(sqlite3_column_int(st, 1), 1);
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(HistoryTest, AThinnedQueryStreamsToWhatTheRowsThinnedInMemoryGive) {
    {
        HistoryStore store(path(), HistoryStore::Mode::write);
        for (int k = 0; k < 2000; ++k)
            store.writeRound(
                outcome(k, k * 1000,
                        {reading(kFridge, k % 97 == 0 ? std::nullopt : std::optional((k * 7 % 61) / 4.0),
                                 k * 1000, thermometer::Failure::badCrc)}));
    }
    HistoryStore reader(path(), HistoryStore::Mode::read);
    for (std::size_t points : {30u, 301u, 1000u, 5000u}) {
        const auto thinned = reader.queryThinned(kFridge, 100'000, 1'900'000, points);
        EXPECT_EQ(thinned, downsampleMinMax(reader.query(kFridge, 100'000, 1'900'000), points)) << points;
        EXPECT_LE(thinned.size(), points);
    }
    EXPECT_TRUE(reader.queryThinned(kFreezer, 0, 1'000'000, 1000).empty());
}

TEST_F(HistoryTest, PurgeRemovesOnlyRowsOlderThanTheCut) {
    HistoryStore store(path(), HistoryStore::Mode::write);
    for (int k = 0; k < 10; ++k) store.writeRound(outcome(k, k * 1000, {reading(kFridge, 4.0, k * 1000)}));
    EXPECT_EQ(store.purgeBefore(4000), 4);
    EXPECT_EQ(store.query(kFridge, 0, 100'000).front().timeMs, 4000);
    EXPECT_EQ(store.purgeBefore(4000), 0);
}

TEST_F(HistoryTest, WriterPurgesAtStartAndKeepsARoundItCouldNotWriteUntilItCan) {
    const std::int64_t now = 100LL * 86'400'000;
    config_.history.path = scratch_.file("later/history.sqlite");  // its directory is not there yet
    config_.history.retentionDays = 2;
    std::vector<std::string> log;
    std::mutex logMutex;
    HistoryWriter writer(
        config_.history,
        [&](const std::string& line) {
            const std::lock_guard lock(logMutex);
            log.push_back(line);
        },
        [&] { return now; });
    writer.publish(outcome(0, now - 3 * 86'400'000, {reading(kFridge, 1.0, now - 3 * 86'400'000)}));
    writer.publish(outcome(1, now - 1000, {reading(kFridge, 2.0, now - 1000)}));
    const auto waitFor = [&](auto condition) {
        for (int i = 0; i < 1000 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    };
    ASSERT_TRUE(waitFor([&] { return !writer.health().ok; }));
    EXPECT_NE(writer.health().error.find("SQLite"), std::string::npos) << writer.health().error;
    EXPECT_EQ(writer.health().queuedRounds, 2u);

    std::filesystem::create_directory(scratch_.file("later"));
    ASSERT_TRUE(waitFor([&] { return writer.health().roundsWritten == 2; }));
    EXPECT_TRUE(writer.health().ok);
    writer.stop();
    EXPECT_FALSE(
        std::filesystem::exists(config_.history.path + "-wal"));  // closed cleanly, its WAL checkpointed
    // Written in order after the purge at the start, so the round older than the retention stays until the
    // next day's purge; both rounds are there and none twice.
    HistoryStore reader(config_.history.path, HistoryStore::Mode::read);
    EXPECT_EQ(reader.query(kFridge, 0, now).size(), 2u);
    const std::lock_guard lock(logMutex);
    ASSERT_GE(log.size(), 2u);
    EXPECT_NE(log.back().find("запись возобновлена"), std::string::npos) << log.back();
}

}  // namespace
}  // namespace zorvane::service
