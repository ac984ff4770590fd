// The history file: rows back by sensor and time with NULL and a status for a failed read, compact rows,
// rollups that match the rows whatever their order, requests served from the coarsest level that gives the
// points, the migration of a file of the first schema, the purge in batches, and a writer that keeps a round
// it could not write until it can, survives steps of the wall clock and notices its file deleted or
// replaced, and keeps the file to the service's user and group.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "tests/service/round_builder.h"
#include "tests/support/scratch_dir.h"
#include "tools/service/downsample.h"
#include "tools/service/history_clock.h"
#include "tools/service/history_plan.h"
#include "tools/service/history_schema.h"
#include "tools/service/history_store.h"
#include "tools/service/history_writer.h"
#include "tools/service/state_table.h"

namespace zorvane::service {
namespace {

using namespace test_rounds;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kT0 = 1'767'002'400'000;  // 2025-12-29T10:00Z, a whole hour

// One SQL query's rows as text, through the C API the service does not use.
std::vector<std::vector<std::string>> sql(const std::string& path, const std::string& query) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::vector<std::string> row;
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    const auto* text = sqlite3_column_text(st, c);
                    row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
                }
                rows.push_back(std::move(row));
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}
std::string one(const std::string& path, const std::string& query) {
    const auto rows = sql(path, query);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

SensorSnapshot snapshot(const char* rom, std::int64_t timeMs, std::optional<double> celsius,
                        const char* status = "ok") {
    SensorSnapshot s;
    s.rom = rom;
    s.adapter = "/dev/ttyUSB0";
    s.timeMs = timeMs;
    s.celsius = celsius;
    s.status = celsius ? "ok" : status;
    return s;
}
RoundOutcome roundOf(std::vector<SensorSnapshot> sensors) {
    RoundOutcome r;
    r.adapter = "/dev/ttyUSB0";
    r.sensors = std::move(sensors);
    return r;
}

// A temperature that wanders, in 1/16 °C steps, with a failed read now and then.
std::optional<double> wander(std::int64_t i) {
    if (i % 101 == 7) return std::nullopt;
    return std::round(16 * (5.0 + 3.0 * std::sin(static_cast<double>(i) / 300.0) + (i * 7919 % 13) / 16.0)) /
           16;
}

bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 3000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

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
        store.writeRound(outcome(2, 3000, {reading(kFridge, 5.0, 3700), reading(kRoom, -22.0625, 3750)}));
    }
    HistoryStore reader(path(), HistoryStore::Mode::read);
    EXPECT_EQ(reader.query(kFridge, 0, 10'000),
              (std::vector<HistoryPoint>{{1700, 4.5}, {2700, std::nullopt}, {3700, 5.0}}));
    EXPECT_EQ(reader.query(kRoom, 1750, 3750),
              (std::vector<HistoryPoint>{{1750, 21.0}, {2750, 21.5}, {3750, -22.0625}}));
    EXPECT_TRUE(reader.query(kFreezer, 0, 10'000).empty());

    // The view keeps the first schema's columns: a failure is NULL with its reason.
    EXPECT_EQ(sql(path(), "SELECT status, celsius IS NULL, adapter FROM readings WHERE time_ms = 2700"),
              (std::vector<std::vector<std::string>>{
                  {thermometer::failureReason(thermometer::Failure::badCrc), "1", "/dev/ttyUSB0"}}));
    EXPECT_EQ(one(path(), "SELECT celsius FROM readings WHERE time_ms = 3750"), "-22.0625");
    EXPECT_EQ(one(path(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(one(path(), "PRAGMA user_version"), std::to_string(kHistorySchemaVersion));
}

// 16 sensors for 20 000 rounds: the readings' table, its key included, takes no more than 20 bytes a row.
TEST_F(HistoryTest, ARowTakesAtMostTwentyBytesOnDisk) {
    const char* roms[] = {"28FF4A1B2C3D003B", "28FF4A1B2C3D0165", "28FF4A1B2C3D0287", "28FF4A1B2C3D03D9",
                          "28000000000001A2", "28000000000002F1", "2800000000000300", "2800000000000453",
                          "2800000000000595", "28000000000006C6", "2800000000000727", "2800000000000874",
                          "28000000000009B6", "2800000000000AE5", "2800000000000B04", "2800000000000C57"};
    {
        HistoryStore store(path(), HistoryStore::Mode::write);
        std::vector<RoundOutcome> rounds;
        for (std::int64_t k = 0; k < 20'000; ++k) {
            std::vector<SensorSnapshot> sensors;
            for (int s = 0; s < 16; ++s)
                sensors.push_back(snapshot(roms[s], kT0 + k * 10'000 + s * 40, wander(k + s)));
            rounds.push_back(roundOf(std::move(sensors)));
            if (rounds.size() == 500) {
                store.writeRounds(rounds);
                rounds.clear();
            }
        }
    }
    const double bytes = std::stod(one(path(), "SELECT sum(pgsize) FROM dbstat WHERE name = 'samples'"));
    EXPECT_LE(bytes / (20'000 * 16), 20.0);
    EXPECT_EQ(one(path(), "SELECT count(*) FROM readings"), "320000");
}

TEST_F(HistoryTest, RollupsMatchTheRowsWhateverOrderTheyCameIn) {
    std::vector<SensorSnapshot> rows;
    for (std::int64_t i = 0; i < 3000; ++i)
        rows.push_back(snapshot(i % 2 ? kFridge : kRoom, kT0 + i * 3'700, wander(i), "bad_crc"));
    std::mt19937 shuffle(7);
    std::shuffle(rows.begin(), rows.end(), shuffle);
    {
        HistoryStore store(path(), HistoryStore::Mode::write);
        for (std::size_t i = 0; i < rows.size(); i += 37)
            store.writeRound(
                roundOf({rows.begin() + static_cast<std::ptrdiff_t>(i),
                         rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), i + 37))}));
    }
    for (const auto& [table, step] : {std::pair{"minutes", 60'000LL}, std::pair{"hours", 3'600'000LL}}) {
        std::map<std::pair<std::string, std::int64_t>, Rollup> expected;
        for (const SensorSnapshot& s : rows) {
            std::optional<std::int32_t> count;
            if (s.celsius) count = static_cast<std::int32_t>(*s.celsius * 16);
            expected[{s.rom, stepStart(s.timeMs, step)}].add(s.timeMs, count);
        }
        std::vector<std::vector<std::string>> want;
        for (const auto& [key, r] : expected)
            want.push_back(
                {key.first, std::to_string(key.second), std::to_string(r.count), std::to_string(r.sum),
                 r.count ? std::to_string(r.lowest) : "NULL", r.count ? std::to_string(r.lowestMs) : "NULL",
                 r.count ? std::to_string(r.highest) : "NULL", r.count ? std::to_string(r.highestMs) : "NULL",
                 std::to_string(r.failures), r.failures ? std::to_string(r.failureMs) : "NULL"});
        EXPECT_EQ(
            sql(path(),
                std::string("SELECT n.rom, start_ms, count, sum, lowest, start_ms + lowest_after_ms, "
                            "highest, start_ms + highest_after_ms, failures, start_ms + failure_after_ms "
                            "FROM ") +
                    table + " r JOIN sensors n ON n.id = r.sensor ORDER BY n.rom, start_ms"),
            want)
            << table;
    }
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

// Forty days at a reading a minute, a spike, a dip and a failure in the middle: a long range comes from
// the rollups, and every point is a reading that was taken, inside the range, with the extremes kept.
TEST_F(HistoryTest, ALongRangeComesFromTheRollupsWithEveryExtremeKept) {
    std::vector<HistoryPoint> all;
    {
        HistoryStore store(path(), HistoryStore::Mode::write);
        std::vector<RoundOutcome> rounds;
        for (std::int64_t i = 0; i < 40 * 1440; ++i) {
            const std::int64_t t = kT0 + i * 60'000 + 1'234;
            std::optional<double> c = wander(i);
            if (i == 20 * 1440 + 5) c = 40.0;
            if (i == 20 * 1440 + 700) c = -30.0;
            if (i == 20 * 1440 + 300) c = std::nullopt;
            all.push_back({t, c});
            rounds.push_back(roundOf({snapshot(kFridge, t, c, "no_response")}));
            if (rounds.size() == 1000) {
                store.writeRounds(rounds);
                rounds.clear();
            }
        }
        store.writeRounds(rounds);
    }
    HistoryStore reader(path(), HistoryStore::Mode::read);
    struct Case {
        std::int64_t from, to;
        std::size_t points;
    };
    const std::int64_t mid = kT0 + 20 * kDay;
    for (const Case& c : std::vector<Case>{{mid - 3'600'000 + 17, mid + 3'600'000, 1000},  // rows
                                           {mid - 40'123, mid + kDay, 1000},               // minutes
                                           {mid - 3 * kDay - 5, mid + 4 * kDay, 1000},     // minutes
                                           {kT0 - kDay, kT0 + 41 * kDay, 1000},            // hours
                                           {kT0 + 1, kT0 + 40 * kDay - 7, 300}}) {
        const auto out = reader.queryThinned(kFridge, c.from, c.to, c.points);
        std::vector<HistoryPoint> inRange;
        for (const auto& p : all)
            if (p.timeMs >= c.from && p.timeMs <= c.to) inRange.push_back(p);
        ASSERT_FALSE(out.empty());
        EXPECT_LE(out.size(), c.points);
        EXPECT_GE(out.size(), std::min(inRange.size(), c.points / 2));
        EXPECT_TRUE(
            std::is_sorted(out.begin(), out.end(), [](auto& a, auto& b) { return a.timeMs < b.timeMs; }));
        for (const auto& p : out)
            EXPECT_NE(std::find(inRange.begin(), inRange.end(), p), inRange.end()) << p.timeMs;
        for (const auto& spike : {all[20 * 1440 + 5], all[20 * 1440 + 700]})
            if (spike.timeMs >= c.from && spike.timeMs <= c.to) {
                EXPECT_NE(std::find(out.begin(), out.end(), spike), out.end()) << (c.from - kT0);
            }
        // A bucket keeps the first of its failures as a gap: one is there near each failed read.
        const std::int64_t bucket = (c.to - c.from) / static_cast<std::int64_t>(c.points / 3);
        const std::int64_t failed = all[20 * 1440 + 300].timeMs;
        if (failed >= c.from && failed <= c.to) {
            EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const HistoryPoint& p) {
                return !p.celsius && std::abs(p.timeMs - failed) <= bucket;
            })) << (c.from - kT0);
        }
        // The lowest and highest of the whole range, wherever they fell.
        const auto [lo, hi] = std::minmax_element(inRange.begin(), inRange.end(), [](auto& a, auto& b) {
            return a.celsius.value_or(0) < b.celsius.value_or(0);
        });
        EXPECT_NE(std::find(out.begin(), out.end(), *lo), out.end());
        EXPECT_NE(std::find(out.begin(), out.end(), *hi), out.end());
    }
}

TEST(HistoryPlan, TheCoarsestLevelThatFitsTheBucketsWithTheEndsFromFinerOnes) {
    struct Level {
        std::int64_t span;
        std::size_t points;
        std::size_t level;
    };
    for (const Level& c : std::vector<Level>{{100'000, 1000, 0},
                                             {kDay, 1000, 1},
                                             {7 * kDay, 1000, 1},
                                             {30 * kDay, 1000, 2},
                                             {365 * kDay, 1000, 2},
                                             {kDay, 100'000, 0},
                                             {365 * kDay, 100'000, 1}})
        EXPECT_EQ(chooseLevel(kT0, kT0 + c.span - 1, c.points), c.level) << c.span << " " << c.points;

    const std::int64_t h = 3'600'000, m = 60'000;
    const std::int64_t from = kT0 + 10 * h + 20 * m + 30'500, to = kT0 + 15 * h + 10 * m + 5'000;
    EXPECT_EQ(planSegments(2, from, to, {}),
              (std::vector<HistorySegment>{{0, from, kT0 + 10 * h + 21 * m - 1},
                                           {1, kT0 + 10 * h + 21 * m, kT0 + 11 * h - 1},
                                           {2, kT0 + 11 * h, kT0 + 15 * h - 1},
                                           {1, kT0 + 15 * h, kT0 + 15 * h + 10 * m - 1},
                                           {0, kT0 + 15 * h + 10 * m, to}}));
    // Within one minute: rows only.
    EXPECT_EQ(planSegments(2, kT0 + 5, kT0 + 59'000, {}),
              (std::vector<HistorySegment>{{0, kT0 + 5, kT0 + 59'000}}));
    // Minutes purged before 12:00: what is older comes from the hours.
    KeptFrom kept;
    kept[1] = kT0 + 12 * h;
    EXPECT_EQ(planSegments(1, kT0 + 10 * h, kT0 + 13 * h - 1, kept),
              (std::vector<HistorySegment>{{2, kT0 + 10 * h, kT0 + 12 * h - 1},
                                           {1, kT0 + 12 * h, kT0 + 13 * h - 1}}));
}

// The first schema, as the service wrote it before: the fixture of the migration.
void writeFirstSchema(
    const std::string& path,
    const std::vector<std::tuple<std::int64_t, std::string, std::optional<double>, std::string>>& rows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE IF NOT EXISTS readings (time_ms INTEGER NOT NULL, rom TEXT NOT NULL, "
                 "adapter TEXT NOT NULL, celsius REAL, status TEXT NOT NULL);"
                 "CREATE INDEX IF NOT EXISTS readings_by_rom ON readings (rom, time_ms);"
                 "BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO readings VALUES (?, ?, '/dev/ttyUSB7', ?, ?)", -1, &insert, nullptr);
    for (const auto& [t, rom, celsius, status] : rows) {
        sqlite3_bind_int64(insert, 1, t);
        sqlite3_bind_text(insert, 2, rom.c_str(), -1, SQLITE_TRANSIENT);
        if (celsius)
            sqlite3_bind_double(insert, 3, *celsius);
        else
            sqlite3_bind_null(insert, 3);
        sqlite3_bind_text(insert, 4, status.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

TEST_F(HistoryTest, AFileOfTheFirstSchemaIsBroughtOverInBatchesThatSurviveAStopBetweenThem) {
    std::vector<std::tuple<std::int64_t, std::string, std::optional<double>, std::string>> rows;
    for (std::int64_t i = 0; i < 5000; ++i) {
        const auto c = wander(i);
        rows.emplace_back(kT0 + i * 4'000, i % 3 ? kFridge : kFreezer, c,
                          c ? "ok" : (i % 2 ? "bad_crc" : "no_response"));
    }
    rows.insert(rows.begin() + 11, rows[10]);  // the same sensor at the same millisecond twice: kept once
    writeFirstSchema(path(), rows);
    const auto before = sql(path(),
                            "SELECT time_ms, rom, adapter, celsius, status FROM readings GROUP BY rom, "
                            "time_ms ORDER BY rom, time_ms");
    ASSERT_EQ(before.size(), 5000u);
    {
        HistoryStore store(path(), HistoryStore::Mode::write);
        ASSERT_TRUE(store.legacyRowsPending());
        EXPECT_EQ(store.newestMs(), kT0 + 4999 * 4'000);  // the purge's reference counts the rows to come
        store.copyLegacyRows(1000);
        store.writeRound(roundOf({snapshot(kRoom, kT0 + 10 * kDay, 3.0)}));  // a round meanwhile
        store.copyLegacyRows(1000);
    }  // stopped between batches, as a kill would leave it
    {
        HistoryStore store(path(), HistoryStore::Mode::write);
        ASSERT_TRUE(store.legacyRowsPending());
        int batches = 0;
        while (store.legacyRowsPending()) {
            store.copyLegacyRows(1000);
            ++batches;
        }
        EXPECT_EQ(batches, 4);
    }
    EXPECT_EQ(sql(path(),
                  std::string("SELECT time_ms, rom, adapter, celsius, status FROM readings WHERE rom != '") +
                      kRoom + "' ORDER BY rom, time_ms"),
              before);
    EXPECT_EQ(
        one(path(),
            "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'readings_v0%' OR name = 'readings_by_rom'"),
        "0");
    EXPECT_EQ(one(path(), "SELECT sum(count + failures) FROM minutes"), "5001");
    EXPECT_EQ(one(path(), "SELECT sum(count + failures) FROM hours"), "5001");
    EXPECT_EQ(one(path(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(one(path(), "PRAGMA user_version"), std::to_string(kHistorySchemaVersion));
    HistoryStore reader(path(), HistoryStore::Mode::read);
    EXPECT_EQ(reader.query(kFreezer, kT0, kT0 + 8'000), (std::vector<HistoryPoint>{{kT0, wander(0)}}));
}

TEST_F(HistoryTest, APurgeGoesByBatchesAndOnlyBeforeTheCut) {
    HistoryStore store(path(), HistoryStore::Mode::write);
    for (int k = 0; k < 10; ++k) store.writeRound(outcome(k, k * 1000, {reading(kFridge, 4.0, k * 1000)}));
    EXPECT_EQ(store.purgeBefore(4000), 4);
    EXPECT_EQ(store.query(kFridge, 0, 100'000).front().timeMs, 4000);
    EXPECT_EQ(store.purgeBefore(4000), 0);

    for (int k = 0; k < 50; ++k)
        store.writeRound(
            roundOf({snapshot(kRoom, kT0 + k * 60'000, 1.0), snapshot(kFridge, kT0 + k * 60'000, 2.0)}));
    const auto first = store.purgeStep(kRawLevel, kT0 + 30 * 60'000, 25);
    EXPECT_EQ(first.deleted, 25);
    EXPECT_FALSE(first.done);
    HistoryStore::PurgeStep step;
    std::int64_t deleted = first.deleted;
    while (!(step = store.purgeStep(kRawLevel, kT0 + 30 * 60'000, 25)).done) deleted += step.deleted;
    EXPECT_EQ(deleted + step.deleted, 60 + 6);  // 30 of each sensor, and the first six of the fridge's
    EXPECT_EQ(store.query(kRoom, 0, kT0 * 2).front().timeMs, kT0 + 30 * 60'000);
    // A minute goes only once all of it is older than the cut.
    EXPECT_EQ(store.purgeStep(1, kT0 + 10 * 60'000 + 1, 1000).deleted, 2 * 10 + 1);  // and 1970's
    EXPECT_EQ(one(path(), "SELECT min(start_ms) FROM minutes"), std::to_string(kT0 + 10 * 60'000));
}

TEST(HistoryClock, ThePurgeCountsBackFromTimeThatWasSeenToPass) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> stored, newest;
        std::int64_t wall;
        std::optional<std::int64_t> cut;  // for 10 days
        std::optional<std::int64_t> step;
    };
    const std::int64_t t = kT0;
    for (const Case& c : std::vector<Case>{
             {"new file", std::nullopt, std::nullopt, t, std::nullopt, std::nullopt},
             {"restart a minute later", t, t, t + 60'000, t - 10 * kDay, std::nullopt},
             {"a night off counts", t, t, t + 20 * 3'600'000, t - 10 * kDay, std::nullopt},
             {"older file, the clock right", std::nullopt, t, t + 5'000, t - 10 * kDay, std::nullopt},
             {"started 400 days ahead", t, t, t + 400 * kDay, t - 10 * kDay, 400 * kDay},
             {"older file started 400 days ahead", std::nullopt, t, t + 400 * kDay, t - 10 * kDay,
              400 * kDay},
             {"started 400 days back", t, t, t - 400 * kDay, t - 410 * kDay, -400 * kDay},
         }) {
        PurgeClock clock;
        const auto step = clock.open(c.stored, c.newest, c.wall, 0);
        EXPECT_EQ(clock.cut(10, c.wall), c.cut) << c.name;
        EXPECT_EQ(step ? std::optional(step->stepMs) : std::nullopt, c.step) << c.name;
    }
    // Running: a step of 400 days forward is seen once, and the reference moves only by the time that ran.
    PurgeClock clock;
    clock.open(t, t, t, 0);
    EXPECT_FALSE(clock.observe(t + 1000, t + 1000, 1000));
    const auto step = clock.observe(t + 400 * kDay + 2000, t + 400 * kDay + 2000, 2000);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->stepMs, 400 * kDay);
    EXPECT_FALSE(clock.observe(t + 400 * kDay + 3000, t + 400 * kDay + 3000, 3000));
    EXPECT_EQ(clock.reference(), t + 3000);
    // Back again: the cut follows the wall clock, so what was written meanwhile stays.
    const auto back = clock.observe(t + 400 * kDay + 4000, t + 5000, 5000);
    ASSERT_TRUE(back);
    EXPECT_LT(back->stepMs, -399 * kDay);
    EXPECT_EQ(clock.cut(1, t + 5000), t + 5000 - kDay);
}

// A writer on clocks the test sets.
class WriterTest : public HistoryTest {
  protected:
    std::unique_ptr<HistoryWriter> start(int retentionDays = 2) {
        config_.history.path = path();
        config_.history.retentionDays = retentionDays;
        return std::make_unique<HistoryWriter>(
            config_.history,
            [this](const std::string& line) {
                const std::lock_guard lock(logMutex_);
                log_.push_back(line);
            },
            [this] { return wall_.load(); }, [this] { return steady_.load(); });
    }
    // One round of the fridge at the wall clock, a second of both clocks after the last.
    void tick(HistoryWriter& writer, std::optional<double> celsius = 4.0) {
        wall_ += 1000;
        steady_ += 1000;
        const auto before = writer.health().roundsWritten;
        writer.publish(roundOf({snapshot(kFridge, wall_, celsius)}));
        ASSERT_TRUE(waitFor([&] { return writer.health().roundsWritten > before; })) << writer.health().error;
    }
    // A round, and the purge it lets run once it is due.
    void purgeAfter(HistoryWriter& writer) {
        const auto before = writer.health().purges;
        tick(writer);
        ASSERT_TRUE(waitFor([&] { return writer.health().purges > before; }));
    }
    std::size_t logged(const std::string& text) {
        const std::lock_guard lock(logMutex_);
        return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    std::size_t rows() { return std::stoul(one(path(), "SELECT count(*) FROM samples")); }

    std::atomic<std::int64_t> wall_{kT0}, steady_{1'000'000};
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(WriterTest, KeepsARoundItCouldNotWriteUntilItCanThenPurges) {
    config_.history.path = scratch_.file("later/history.sqlite");
    {
        std::ofstream blocker(scratch_.file("later"));  // a file where its directory should be
    }
    config_.history.retentionDays = 2;
    HistoryWriter writer(
        config_.history,
        [&](const std::string& line) {
            const std::lock_guard lock(logMutex_);
            log_.push_back(line);
        },
        [&] { return wall_.load(); });
    writer.publish(roundOf({snapshot(kFridge, kT0 - 3 * kDay, 1.0)}));
    writer.publish(roundOf({snapshot(kFridge, kT0 - 1000, 2.0)}));
    ASSERT_TRUE(waitFor([&] { return !writer.health().ok; }));
    EXPECT_NE(writer.health().error.find("SQLite"), std::string::npos) << writer.health().error;
    EXPECT_EQ(writer.health().queuedRounds, 2u);

    std::filesystem::remove(scratch_.file("later"));  // the writer makes the directory itself
    ASSERT_TRUE(waitFor([&] { return writer.health().roundsWritten == 2; }));
    EXPECT_TRUE(writer.health().ok);
    // Both rounds went in (in one transaction), then the purge at the start took the one older than two days.
    ASSERT_TRUE(waitFor([&] { return logged("удалено строк старше 2 дн.: 1") == 1; }));
    writer.stop();
    EXPECT_FALSE(
        std::filesystem::exists(config_.history.path + "-wal"));  // closed cleanly, its WAL checkpointed
    HistoryStore reader(config_.history.path, HistoryStore::Mode::read);
    EXPECT_EQ(reader.query(kFridge, 0, kT0), (std::vector<HistoryPoint>{{kT0 - 1000, 2.0}}));
    EXPECT_EQ(logged("запись возобновлена"), 1u);
}

TEST_F(WriterTest, AClockSetAheadOrBackDeletesNothingAndIsLoggedOnce) {
    auto writer = start(2);
    for (int i = 0; i < 5; ++i) tick(*writer);
    wall_ += 400 * kDay;
    for (int i = 0; i < 5; ++i) tick(*writer);
    EXPECT_EQ(logged("часы переведены вперёд на 400 сут."), 1u);
    ASSERT_TRUE(writer->health().clockStep);
    EXPECT_EQ(writer->health().clockStep->stepMs, 400 * kDay);
    // A day later on the monotonic clock the purge runs: it counts back two days of time that passed.
    steady_ += kDay;
    wall_ += kDay;
    purgeAfter(*writer);
    EXPECT_EQ(rows(), 11u);
    EXPECT_EQ(logged("удалено"), 0u);

    // Set back again: what it writes now is older than what is stored, and none of it goes.
    wall_ -= 400 * kDay;
    for (int i = 0; i < 3; ++i) tick(*writer);
    EXPECT_EQ(logged("часы переведены назад"), 1u);
    steady_ += kDay;
    purgeAfter(*writer);
    EXPECT_EQ(rows(), 15u);
    EXPECT_GT(*writer->health().newestReadingMs, wall_.load() + 300 * kDay);  // rows from the future, shown
    writer.reset();

    // Started again with the clock still 400 days back: logged at the start, and nothing goes.
    writer = start(2);
    tick(*writer);
    EXPECT_EQ(logged("впереди часов"), 1u);
    EXPECT_EQ(rows(), 16u);
}

TEST_F(WriterTest, TwoDaysOfRunningTimeAfterAStepTakeWhatIsOlder) {
    auto writer = start(2);
    tick(*writer, 1.0);
    wall_ += 400 * kDay;
    tick(*writer, 2.0);
    steady_ += 3 * kDay;  // three days pass, the clock still wrong by 400
    wall_ += 3 * kDay;
    purgeAfter(*writer);
    EXPECT_EQ(logged("удалено строк старше 2 дн.: 1"), 1u);
    EXPECT_EQ(rows(), 2u);  // the one before the step is more than two days of running old
}

TEST_F(WriterTest, AFileDeletedOrReplacedIsNoticedBeforeTheNextWrite) {
    auto writer = start(90);
    for (int i = 0; i < 3; ++i) tick(*writer);
    // Deleted, its inode kept alive by a second name: rounds from now on must not go into it.
    ASSERT_EQ(::link(path().c_str(), scratch_.file("kept.sqlite").c_str()), 0);
    ASSERT_EQ(::unlink(path().c_str()), 0);
    for (int i = 0; i < 4; ++i) tick(*writer);
    EXPECT_EQ(logged("удалён; начат новый файл"), 1u);
    ASSERT_TRUE(writer->health().fileLostMs);
    EXPECT_FALSE(writer->health().fileReplaced);
    EXPECT_EQ(rows(), 4u);
    EXPECT_EQ(one(scratch_.file("kept.sqlite"), "SELECT count(*) FROM samples"), "3");

    // Replaced by another history: taken up with its rows, the rounds go on into it.
    {
        HistoryStore other(scratch_.file("other.sqlite"), HistoryStore::Mode::write);
        other.writeRound(roundOf({snapshot(kRoom, kT0 - 5000, 7.0), snapshot(kRoom, kT0 - 4000, 7.5)}));
    }
    std::filesystem::rename(scratch_.file("other.sqlite"), path());
    for (int i = 0; i < 2; ++i) tick(*writer);
    EXPECT_EQ(logged("заменён другим"), 1u);
    EXPECT_TRUE(writer->health().fileReplaced);
    EXPECT_EQ(rows(), 4u);
    EXPECT_EQ(one(path(), std::string("SELECT count(*) FROM readings WHERE rom = '") + kFridge + "'"), "2");
    writer->stop();
    EXPECT_EQ(one(path(), "PRAGMA integrity_check"), "ok");
}

TEST_F(WriterTest, TheFileIsForTheServicesUserAndGroupOnly) {
    const mode_t before = ::umask(022);  // as a shell leaves it
    config_.history.path = scratch_.file("state/zorvane/history.sqlite");
    {
        HistoryWriter writer(
            config_.history, [](const std::string&) {}, [&] { return wall_.load(); });
        writer.publish(roundOf({snapshot(kFridge, kT0, 1.0)}));
        ASSERT_TRUE(waitFor([&] { return writer.health().roundsWritten == 1; }));
        const auto mode = [](const std::string& p) {
            struct stat st {};
            return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777;
        };
        EXPECT_EQ(mode(scratch_.file("state")), 0750u);
        EXPECT_EQ(mode(scratch_.file("state/zorvane")), 0750u);
        EXPECT_EQ(mode(config_.history.path), 0640u);
        EXPECT_EQ(mode(config_.history.path + "-wal"), 0640u);
        EXPECT_EQ(mode(config_.history.path + "-shm"), 0640u);
    }
    // A file an earlier version left readable by all is closed to others at the next start.
    ::chmod(config_.history.path.c_str(), 0644);
    {
        HistoryWriter writer(
            config_.history, [](const std::string&) {}, [&] { return wall_.load(); });
        writer.publish(roundOf({snapshot(kFridge, kT0 + 1000, 1.0)}));
        ASSERT_TRUE(waitFor([&] { return writer.health().roundsWritten == 1; }));
        struct stat st {};
        ::stat(config_.history.path.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    ::umask(before);
}

// SQLite gives a -wal and -shm it makes the file's mode: opened while the file was read-only, they stay
// read-only after the file is writable again, and so would the history. Run as an unprivileged user (root
// may write anything), in a child process.
TEST_F(WriterTest, AFileReadOnlyAndThenWritableAgainIsWrittenAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    constexpr uid_t kNobody = 65534;
    const std::string dir = scratch_.file("ro");
    std::filesystem::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    const std::string file = dir + "/history.sqlite";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
        HistoryConfig config;
        config.path = file;
        const auto write = [&](std::int64_t t) {
            HistoryWriter writer(
                config, [](const std::string&) {}, [t] { return t; });
            writer.publish(roundOf({snapshot(kFridge, t, 1.0)}));
            for (int i = 0; i < 300 && writer.health().roundsWritten == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return writer.health().roundsWritten == 1;
        };
        if (!write(kT0)) ::_exit(11);
        ::chmod(file.c_str(), 0440);
        try {  // a page open meanwhile reads it, and SQLite makes a -shm as the file is now
            HistoryStore reader(file, HistoryStore::Mode::read);
            reader.query(kFridge, 0, kT0 * 2);
        } catch (const HistoryError&) {
            ::_exit(16);
        }
        {
            HistoryWriter writer(
                config, [](const std::string&) {}, [] { return kT0 + 1000; });
            writer.publish(roundOf({snapshot(kFridge, kT0 + 1000, 1.0)}));
            for (int i = 0; i < 300 && writer.health().ok; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (writer.health().ok) ::_exit(12);  // it cannot write while the file is read-only
            struct stat st {};
            if (::stat((file + "-shm").c_str(), &st) != 0 || (st.st_mode & 0200))
                ::_exit(13);              // as SQLite made it
            ::chmod(file.c_str(), 0640);  // mended
            for (int i = 0; i < 500 && writer.health().roundsWritten == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (writer.health().roundsWritten != 1) ::_exit(14);  // within its retry, while running
        }
        ::_exit(write(kT0 + 2000) ? 0 : 15);  // and after a restart
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(one(file, "SELECT count(*) FROM samples"), "3");
}

}  // namespace
}  // namespace zorvane::service
