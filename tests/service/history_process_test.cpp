// zorvaned's history as a process sees it: a file of the first schema migrated while the service runs,
// killed with SIGKILL in the middle of the copy and finished by the next start; a purge of most of a file
// killed the same way and finished the same way, keeping every row of the retention; and the wall clock
// set 400 days ahead and back under faketime, which deletes nothing and is logged and shown.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/service/zorvaned_child.h"
#include "tests/support/sanitized_build.h"
#include "tests/support/sim_child.h"
#include "tools/service/history_store.h"

namespace zorvane::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using service::HistoryStore;

constexpr const char* kFridge = "28FF4A1B2C3D003B";
constexpr std::int64_t kDay = 86'400'000;
// Generous: it catches a hang on a loaded machine, it does not time the service.
constexpr auto kPatience = std::chrono::seconds(120);

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool waitFor(const std::function<bool()>& condition, Clock::duration limit = kPatience) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

std::string sqlText(const std::string& path, const std::string& query) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}
long long sqlCount(const std::string& path, const std::string& query) {
    const std::string text = sqlText(path, query);
    return text.empty() ? -1 : std::stoll(text);
}

std::string benchRom(int i) {
    char text[17];
    std::snprintf(text, sizeof text, "28BE%010X00", i + 1);
    return text;
}

// Rows of `sensors` codes at `stepMs`, ending at `endMs`, through the service's store.
void fillHistory(const std::string& path, int sensors, std::int64_t rowsEach, std::int64_t stepMs,
                 std::int64_t endMs) {
    HistoryStore store(path, HistoryStore::Mode::write);
    std::vector<service::RoundOutcome> rounds;
    for (std::int64_t k = 0; k < rowsEach; ++k) {
        service::RoundOutcome round;
        for (int s = 0; s < sensors; ++s) {
            service::SensorSnapshot snap;
            snap.rom = benchRom(s);
            snap.adapter = "/dev/ttyUSB9";
            snap.timeMs = endMs - (rowsEach - k) * stepMs + s;
            snap.celsius = 5.0 + static_cast<double>(k % 64) / 16;
            snap.status = "ok";
            round.sensors.push_back(snap);
        }
        rounds.push_back(std::move(round));
        if (rounds.size() == 1000) {
            store.writeRounds(rounds);
            rounds.clear();
        }
    }
    store.writeRounds(rounds);
}

class HistoryProcessTest : public ::testing::Test {
  protected:
    void startWith(const std::string& tables, const std::vector<std::string>& prefix = {}) {
        if (!sim_) {
            sim_ = std::make_unique<SimChild>(
                std::vector<std::string>{"--sensor", std::string("rom=") + kFridge + ",temp=4"});
            ASSERT_TRUE(sim_->ready());
        }
        if (!service_)
            service_ = std::make_unique<ZorvanedChild>(std::vector<std::string>{sim_->ptyPath()}, tables);
        ASSERT_TRUE(service_->start({}, prefix));
        ASSERT_TRUE(waitFor([&] { return health().contains("history"); })) << log();
    }
    json health() {
        httplib::Client client("127.0.0.1", service_->httpPort());
        client.set_connection_timeout(2);
        client.set_read_timeout(10);
        const auto res = client.Get("/api/health");
        return res && res->status == 200 ? json::parse(res->body) : json();
    }
    bool logHas(const std::string& text) { return log().find(text) != std::string::npos; }
    void kill9() {
        service_->kill9();
        service_->waitExit(std::chrono::seconds(20));
    }
    std::string log() const { return service_ ? service_->log() : std::string(); }
    std::string path() const { return service_->historyPath(); }
    // The history file's path before the service is made: the child's directory is its own.
    std::string prepare(const std::string& tables) {
        sim_ = std::make_unique<SimChild>(
            std::vector<std::string>{"--sensor", std::string("rom=") + kFridge + ",temp=4"});
        EXPECT_TRUE(sim_->ready());
        service_ = std::make_unique<ZorvanedChild>(std::vector<std::string>{sim_->ptyPath()}, tables);
        return service_->historyPath();
    }

    std::unique_ptr<SimChild> sim_;
    std::unique_ptr<ZorvanedChild> service_;
};

TEST_F(HistoryProcessTest, AMigrationKilledByNineIsFinishedByTheNextStart) {
    const std::string file = prepare("");
    // Two million rows of the first schema, as the first service wrote them, over the last 29 days.
    constexpr long long kRows = 2'000'000;
    const std::int64_t end = nowMs() - 3'600'000;
    double sum = 0;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_exec(
            db,
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE readings (time_ms INTEGER NOT NULL, rom TEXT NOT NULL, adapter TEXT NOT NULL, "
            "celsius REAL, status TEXT NOT NULL);"
            "CREATE INDEX readings_by_rom ON readings (rom, time_ms); BEGIN",
            nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO readings VALUES (?, ?, '/dev/ttyUSB9', ?, ?)", -1, &insert,
                           nullptr);
        for (long long i = 0; i < kRows; ++i) {
            const long long k = i / 8;
            sqlite3_bind_int64(insert, 1, end - (kRows / 8 - k) * 10'000 + i % 8);
            const std::string rom = benchRom(static_cast<int>(i % 8));
            sqlite3_bind_text(insert, 2, rom.c_str(), -1, SQLITE_TRANSIENT);
            if (i % 997 == 0) {
                sqlite3_bind_null(insert, 3);
                sqlite3_bind_text(insert, 4, "bad_crc", -1, SQLITE_STATIC);
            } else {
                const double c = -10.0 + static_cast<double>(i % 512) / 16;
                sum += c;
                sqlite3_bind_double(insert, 3, c);
                sqlite3_bind_text(insert, 4, "ok", -1, SQLITE_STATIC);
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    startWith("");
    ASSERT_TRUE(waitFor([&] {
        return sqlCount(file, "SELECT value FROM meta WHERE key = 'legacy_copied_rowid'") > 0;
    })) << log();
    kill9();
    EXPECT_EQ(sqlText(file, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sqlText(file, "PRAGMA user_version"), "2");
    ASSERT_LT(sqlCount(file, "SELECT value FROM meta WHERE key = 'legacy_copied_rowid'"), kRows)
        << "the copy was not under way when it was killed";

    startWith("");
    ASSERT_TRUE(waitFor([&] { return logHas("строки файла прежнего формата перенесены"); })) << log();
    const std::string legacy = " FROM readings WHERE rom LIKE '28BE%'";
    EXPECT_EQ(sqlCount(file, "SELECT count(*)" + legacy), kRows);
    EXPECT_EQ(sqlCount(file, "SELECT count(*)" + legacy + " AND celsius IS NULL AND status = 'bad_crc'"),
              (kRows + 996) / 997);
    EXPECT_NEAR(std::stod(sqlText(file, "SELECT sum(celsius)" + legacy)), sum, 1e-6 * std::abs(sum) + 1);
    for (const char* table : {"minutes", "hours"})
        EXPECT_EQ(sqlCount(file, std::string("SELECT sum(count + failures) FROM ") + table +
                                     " r JOIN sensors n ON n.id = r.sensor WHERE n.rom LIKE '28BE%'"),
                  kRows)
            << table;
    EXPECT_EQ(sqlText(file, "SELECT count(*) FROM sqlite_schema WHERE name = 'readings_v0'"), "0");
    EXPECT_GT(sqlCount(file, std::string("SELECT count(*) FROM readings WHERE rom = '") + kFridge + "'"), 0);
    EXPECT_EQ(sqlText(file, "PRAGMA integrity_check"), "ok");
}

TEST_F(HistoryProcessTest, APurgeKilledByNineGoesOnAtTheNextStartAndKeepsTheRetention) {
    // Retention cut from the default to one day: its lines go into the [history] table.
    const std::string file = prepare("retention_days = 1\n");
    const std::int64_t end = nowMs();
    fillHistory(file, 8, 30 * 8640, 10'000, end);  // 30 days of 8 sensors at 10 s
    const std::int64_t keepFrom = end - kDay + 120'000;
    const long long kept =
        sqlCount(file, "SELECT count(*) FROM samples WHERE time_ms >= " + std::to_string(keepFrom));
    // The oldest row of the first sensor, a lookup of the key: it moves once the purge is under way.
    const std::string oldest =
        "SELECT min(time_ms) FROM samples WHERE sensor = (SELECT min(id) FROM sensors)";
    const long long first = sqlCount(file, oldest);

    // The WAL is watched all along: the purge's batches and the checkpoints after them hold it near the
    // checkpoint's 1000 pages (4 MiB), where one DELETE of the month would grow it to some 40 MiB.
    std::uintmax_t largestWal = 0;
    const auto watchWal = [&] {
        std::error_code ec;
        largestWal = std::max(largestWal, std::filesystem::file_size(path() + "-wal", ec) * !ec);
    };
    startWith("retention_days = 1\n");
    ASSERT_TRUE(waitFor([&] {
        watchWal();
        return sqlCount(path(), oldest) > first;
    })) << log();
    kill9();
    EXPECT_EQ(sqlText(path(), "PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(logHas("удалено строк")) << "the purge was not under way when it was killed";

    startWith("retention_days = 1\n");
    ASSERT_TRUE(waitFor([&] {
        watchWal();
        return logHas("удалено строк старше 1 дн.");
    })) << log();
    EXPECT_EQ(sqlCount(path(), "SELECT count(*) FROM samples WHERE time_ms >= " + std::to_string(keepFrom) +
                                   " AND sensor IN (SELECT id FROM sensors WHERE rom LIKE '28BE%')"),
              kept);
    EXPECT_GE(sqlCount(path(), "SELECT min(time_ms) FROM samples"), end - kDay - 60'000);
    EXPECT_LE(largestWal, 8u << 20);
}

TEST_F(HistoryProcessTest, AClockSetAheadAndBackDeletesNothingAndIsLoggedAndShown) {
    const char* library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    if (!std::filesystem::exists(library)) GTEST_SKIP() << "faketime is not installed";
    // A preloaded clock and the address sanitizer's runtime both want to be first: zorvaned never starts.
    if (kSanitizedBuild) GTEST_SKIP() << "faketime cannot be preloaded into a sanitized zorvaned";
    const std::string file = prepare("");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    fillHistory(file, 2, 10 * 1440, 60'000, nowMs());  // ten days of two sensors, a reading a minute
    const std::string old =
        "SELECT count(*) FROM samples WHERE sensor IN (SELECT id FROM sensors WHERE rom LIKE '28BE%')";
    ASSERT_EQ(sqlCount(file, old), 2 * 10 * 1440);
    const std::string offset = service_->file("faketime");
    std::ofstream(offset) << "+0\n";
    const std::vector<std::string> faked = {"/usr/bin/env", std::string("LD_PRELOAD=") + library,
                                            "FAKETIME_TIMESTAMP_FILE=" + offset, "FAKETIME_NO_CACHE=1",
                                            "FAKETIME_DONT_FAKE_MONOTONIC=1"};
    const auto written = [&] { return health()["history"]["rounds_written"].get<int>(); };

    startWith("", faked);
    ASSERT_TRUE(waitFor([&] { return written() >= 2; })) << log();
    std::ofstream(offset) << "+400d\n";
    ASSERT_TRUE(waitFor([&] { return logHas("часы переведены вперёд на 400 сут."); })) << log();
    const json step = health()["history"]["clock_step"];
    EXPECT_NEAR(step["step_s"].get<double>(), 400 * 86'400.0, 60) << step;
    EXPECT_FALSE(step["at_start"].get<bool>());
    // Started again still 400 days ahead: the purge at the start takes nothing of the ten days.
    ASSERT_EQ(service_->stop(), 0);
    startWith("", faked);
    ASSERT_TRUE(waitFor([&] { return !health()["history"]["last_purge"].is_null(); })) << log();
    EXPECT_EQ(sqlCount(path(), old), 2 * 10 * 1440);

    // Back to the true time: what was written meanwhile is in the future, kept and shown as such.
    const int before = written();
    std::ofstream(offset) << "+0\n";
    ASSERT_TRUE(waitFor([&] { return logHas("часы переведены назад на 400 сут."); })) << log();
    ASSERT_TRUE(waitFor([&] { return written() > before + 1; })) << log();
    ASSERT_EQ(service_->stop(), 0);
    const long long ahead = sqlCount(
        path(), "SELECT count(*) FROM samples WHERE time_ms > " + std::to_string(nowMs() + 300 * kDay));
    EXPECT_GE(ahead, 1);
    startWith("", faked);
    ASSERT_TRUE(waitFor([&] { return !health()["history"]["last_purge"].is_null(); })) << log();
    EXPECT_TRUE(logHas("впереди часов; показания из будущего сохраняются")) << log();
    EXPECT_GT(health()["history"]["newest_reading"].get<std::string>(), "2027-06");
    EXPECT_EQ(sqlCount(path(), old), 2 * 10 * 1440);
    EXPECT_EQ(sqlCount(path(), "SELECT count(*) FROM samples WHERE time_ms > " +
                                   std::to_string(nowMs() + 300 * kDay)),
              ahead);
}

}  // namespace
}  // namespace zorvane::testing
