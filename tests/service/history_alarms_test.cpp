// The history's second schema: a file of version 1 brought over with every row; a place (a sensor's
// `id`) whose history goes on across a probe swap and takes the rows its probe had before it was named;
// and the alarms' events, read back as the API lists them and as a start recalls them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tools/service/history_schema.h"
#include "tools/service/history_store.h"

namespace zorvane::service {
namespace {

constexpr const char* kOld = "28FF4A1B2C3D003B";  // the probe at first
constexpr const char* kNew = "28FF4A1B2C3D0165";  // the one that took its place
constexpr const char* kRoom = "28FF4A1B2C3D0287";

void exec(const std::string& path, const std::string& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(db);
}

std::string one(const std::string& path, const std::string& query) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(st, 0);
            out = text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

SensorSnapshot sensor(const char* rom, std::int64_t timeMs, std::optional<double> celsius,
                      std::optional<std::string> id = std::nullopt) {
    SensorSnapshot s;
    s.rom = rom;
    s.id = std::move(id);
    s.adapter = "/dev/ttyUSB0";
    s.timeMs = timeMs;
    s.celsius = celsius;
    s.status = celsius ? "ok" : "no_response";
    return s;
}

RoundOutcome round(std::vector<SensorSnapshot> sensors, std::vector<AlarmEvent> alarms = {}) {
    RoundOutcome r;
    r.adapter = "/dev/ttyUSB0";
    r.sensors = std::move(sensors);
    r.alarms = std::move(alarms);
    return r;
}

class HistoryAlarmsTest : public ::testing::Test {
  protected:
    std::string path() const { return scratch_.file("history.sqlite"); }
    zorvane::testing::ScratchDir scratch_;
};

// Version 1 as the service wrote it, with a sensor, two readings and a rollup.
TEST_F(HistoryAlarmsTest, AFileOfVersionOneIsBroughtToTwoWithEveryRow) {
    exec(
        path(),
        "CREATE TABLE sensors (id INTEGER PRIMARY KEY, rom TEXT NOT NULL UNIQUE, name TEXT, adapter TEXT NOT "
        "NULL);"
        "CREATE TABLE statuses (code INTEGER PRIMARY KEY, reason TEXT NOT NULL UNIQUE);"
        "INSERT INTO statuses VALUES (0, 'ok'), (1, 'bad_crc');"
        "CREATE TABLE samples (sensor INTEGER NOT NULL, time_ms INTEGER NOT NULL, value INTEGER, "
        "status INTEGER NOT NULL, PRIMARY KEY (sensor, time_ms)) WITHOUT ROWID;"
        "CREATE TABLE minutes (sensor INTEGER NOT NULL, start_ms INTEGER NOT NULL, count INTEGER NOT NULL, "
        "sum "
        "INTEGER NOT NULL, lowest INTEGER, lowest_after_ms INTEGER, highest INTEGER, highest_after_ms "
        "INTEGER, "
        "failures INTEGER NOT NULL, failure_after_ms INTEGER, PRIMARY KEY (sensor, start_ms)) WITHOUT ROWID;"
        "CREATE TABLE hours (sensor INTEGER NOT NULL, start_ms INTEGER NOT NULL, count INTEGER NOT NULL, sum "
        "INTEGER NOT NULL, lowest INTEGER, lowest_after_ms INTEGER, highest INTEGER, highest_after_ms "
        "INTEGER, "
        "failures INTEGER NOT NULL, failure_after_ms INTEGER, PRIMARY KEY (sensor, start_ms)) WITHOUT ROWID;"
        "CREATE TABLE meta (key TEXT PRIMARY KEY, value);"
        "CREATE VIEW readings (time_ms, rom, adapter, celsius, status) AS SELECT s.time_ms, n.rom, "
        "n.adapter, "
        "s.value / 16.0, t.reason FROM samples s JOIN sensors n ON n.id = s.sensor JOIN statuses t ON t.code "
        "= "
        "s.status;"
        "INSERT INTO sensors VALUES (7, '28FF4A1B2C3D003B', 'Камера', '/dev/ttyUSB3');"
        "INSERT INTO samples VALUES (7, 60000, 72, 0), (7, 61000, NULL, 1);"
        "INSERT INTO minutes VALUES (7, 60000, 1, 72, 72, 0, 72, 0, 1, 1000);"
        "PRAGMA user_version = 1;");
    {
        HistoryStore store(path(), HistoryStore::Mode::write);
        EXPECT_EQ(store.query(kOld, 0, 100'000),
                  (std::vector<HistoryPoint>{{60000, 4.5}, {61000, std::nullopt}}));
        EXPECT_TRUE(store.recall().sensorAlarmsOn.empty());
        EXPECT_EQ(store.recall().adapterByKey.at(kOld), "/dev/ttyUSB3");
    }
    EXPECT_EQ(one(path(), "PRAGMA user_version"), std::to_string(kHistorySchemaVersion));
    EXPECT_EQ(one(path(), "SELECT count(*) FROM sensors WHERE id = 7 AND place IS NULL AND name = 'Камера'"),
              "1");
    EXPECT_EQ(one(path(), "SELECT status FROM readings WHERE time_ms = 61000"), "bad_crc");
    EXPECT_EQ(one(path(), "SELECT count(*) FROM minutes"), "1");
    EXPECT_EQ(one(path(), "SELECT count(*) FROM alarm_events"), "0");
    EXPECT_EQ(one(path(), "PRAGMA integrity_check"), "ok");
}

// A probe named by a place, then swapped: one history, read by the place, whatever the probe.
TEST_F(HistoryAlarmsTest, APlaceKeepsItsHistoryAcrossAProbeSwapAndTakesItsProbesEarlierRows) {
    {
        HistoryStore store(path(), HistoryStore::Mode::write);
        store.writeRound(round({sensor(kOld, 1000, 4.0), sensor(kRoom, 1000, 20.0)}));  // before it had an id
        store.writeRound(round({sensor(kOld, 2000, 4.5, "cold_room"), sensor(kRoom, 2000, 20.0)}));
        store.writeRound(
            round({sensor(kNew, 3000, 5.0, "cold_room"), sensor(kRoom, 3000, 20.0)}));  // swapped
        store.writeRound(round({sensor(kOld, 4000, 21.0)}));  // the old probe, on the bench, no longer named
    }
    HistoryStore reader(path(), HistoryStore::Mode::read);
    const std::vector<HistoryPoint> place{{1000, 4.0}, {2000, 4.5}, {3000, 5.0}};
    EXPECT_EQ(reader.query(kNew, 0, 10'000, "cold_room"), place);
    EXPECT_EQ(reader.queryThinned(kNew, 0, 10'000, 1000, "cold_room"), place);
    EXPECT_EQ(reader.query(kOld, 0, 10'000), (std::vector<HistoryPoint>{{4000, 21.0}}));
    EXPECT_EQ(reader.query(kRoom, 0, 10'000).size(), 3u);
    // The place's row names the probe that measures it now.
    EXPECT_EQ(one(path(), "SELECT rom FROM sensors WHERE place = 'cold_room'"), kNew);
    EXPECT_EQ(one(path(), "SELECT count(*) FROM sensors"), "3");
}

TEST_F(HistoryAlarmsTest, EventsComeBackInTheirOrderAndAStartRecallsWhatWasOn) {
    const auto event = [](const char* rom, const char* kind, bool on, std::int64_t t,
                          std::optional<double> celsius = std::nullopt,
                          std::optional<std::string> id = std::nullopt) {
        return AlarmEvent{rom, std::nullopt, kind, on, celsius, t, rom[0] ? "/dev/ttyUSB0" : "/dev/ttyUSB1",
                          id};
    };
    {
        HistoryStore store(path(), HistoryStore::Mode::write);
        store.writeRound(round({sensor(kOld, 1000, 9.0, "cold_room")},
                               {event(kOld, "high", true, 1000, 9.0, "cold_room")}));
        store.writeRound(round({}, {event("", "adapter", true, 2000)}));
        store.writeRound(round({sensor(kRoom, 3000, std::nullopt)}, {event(kRoom, "missing", true, 3000)}));
        store.writeRound(round({sensor(kRoom, 4000, 20.0)}, {event(kRoom, "missing", false, 4000)}));
        store.writeRound(round({sensor(kNew, 5000, 3.0, "cold_room")},
                               {event(kNew, "low", true, 5000, 3.0, "cold_room")}));
    }
    HistoryStore store(path(), HistoryStore::Mode::read);
    const auto all = store.alarmEvents(0, 10'000, 100);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].kind, "high");
    EXPECT_EQ(all[0].rom, kOld);  // the probe of the time
    EXPECT_EQ(all[0].place, "cold_room");
    EXPECT_EQ(all[0].celsius, 9.0);
    EXPECT_TRUE(all[0].on);
    EXPECT_EQ(all[1].kind, "adapter");
    EXPECT_FALSE(all[1].rom);
    EXPECT_EQ(all[1].adapter, "/dev/ttyUSB1");
    EXPECT_EQ(all[3].kind, "missing");
    EXPECT_FALSE(all[3].on);
    EXPECT_EQ(all[4].rom, kNew);
    // A limit: the newest, still in their order; a range: only what falls in it.
    const auto newest = store.alarmEvents(0, 10'000, 2);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0].timeMs, 4000);
    EXPECT_EQ(newest[1].timeMs, 5000);
    EXPECT_EQ(store.alarmEvents(2000, 3000, 100).size(), 2u);

    // Still on: the place's high and low (its probe changed, not its place), the adapter; the room's
    // missing ended.
    AlarmRecall recall = store.recall();
    std::sort(recall.sensorAlarmsOn.begin(), recall.sensorAlarmsOn.end());
    EXPECT_EQ(recall.sensorAlarmsOn, (std::vector<std::pair<std::string, std::string>>{
                                         {"cold_room", "high"}, {"cold_room", "low"}}));
    EXPECT_EQ(recall.adapterAlarmsOn, std::vector<std::string>{"/dev/ttyUSB1"});
    EXPECT_EQ(recall.adapterByKey.at("cold_room"), "/dev/ttyUSB0");
    EXPECT_EQ(recall.adapterByKey.at(kRoom), "/dev/ttyUSB0");
}

}  // namespace
}  // namespace zorvane::service
