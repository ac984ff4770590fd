// zorvaned as a process against zorvane-sim on pseudo-terminals, each test with a configuration, a history
// and a port of its own: readings over HTTP, an unplugged sensor, an alarm and its command, several
// adapters, the history through kill -9, SIGTERM, an adapter unplugged and back, systemd's notifications,
// the configuration's check, and a full disk (root only: a small tmpfs).
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/service/zorvaned_child.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_child.h"

namespace zorvane::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The same text serves as the simulator's `rom=` value, the configuration's section name, the key
// in the sensors map and the value compared in SQL, so it must keep one spelling throughout.
constexpr const char* kFridge = "28FF4A1B2C3D003B";
constexpr const char* kFreezer = "28FF4A1B2C3D0165";
constexpr const char* kRoom = "28FF4A1B2C3D0287";
constexpr const char* kCellar = "28FF4A1B2C3D03D9";
// Generous: it catches a hang on a loaded machine, it does not time the service.
constexpr auto kPatience = std::chrono::seconds(90);

// A file that cannot be opened gives an empty string, not an error, so a caller sees it as a
// failed comparison or search.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls every 100 ms against a steady clock, so a change of the system time cannot shorten or
// stretch the wait. The limit is looked at between calls: a slow condition, such as an HTTP
// request running into its timeout, can carry the wait past it.
bool waitFor(const std::function<bool()>& condition, Clock::duration limit = kPatience) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One more look after the deadline, for a condition that came true during the last sleep.
    return condition();
}

// One SQL query's rows as text, through the C API the service does not use.
std::vector<std::vector<std::string>> sql(const std::string& path, const std::string& query) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    // Read-only, so a query from the test can neither create the history nor change it. SQLite
    // usually hands out a handle even when opening fails, which is why the failure path closes it
    // too; the caller then gets no rows.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    // The service writes to the same file meanwhile: wait up to 5 s for a lock instead of failing
    // at once.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    // A query that does not compile leaves `st` null, which finalize accepts, and the result is
    // empty. Callers that index `[0][0]` therefore rely on the query having worked.
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // The text belongs to the statement and lasts until the next step, so it is copied
                // into the row here. An SQL NULL becomes the word "NULL", and a REAL keeps its
                // point: 20 reads as "20.0".
                const auto* text = sqlite3_column_text(st, c);
                row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// The order of calls is addSim, writeConfig with the terminals' paths, then startService; the
// paths and the HTTP port come from `service_`, which writeConfig creates. Members are destroyed
// in reverse order, so the service goes before the simulators it reads and the scratch directory
// goes last.
class ServiceProcessTest : public ::testing::Test {
  protected:
    // A simulator with `sensors` ("rom=…,temp=…"), its terminal also linked at `link` when given.
    SimChild& addSim(const std::vector<std::string>& sensors, const std::string& link = "") {
        std::vector<std::string> args;
        if (!link.empty()) args = {"--link", link};
        for (const auto& s : sensors) args.insert(args.end(), {"--sensor", s});
        // Held by pointer so that the reference returned stays valid when a later addSim makes the
        // vector grow; a test with three adapters keeps three such references.
        sims_.push_back(std::make_unique<SimChild>(args));
        // EXPECT and not ASSERT, which would need a function returning void.
        EXPECT_TRUE(sims_.back()->ready());
        return *sims_.back();
    }

    // The configuration: one [[adapter]] per port, by default at 1 s, then `extra` (sensors, alarms).
    void writeConfig(const std::vector<std::string>& ports, const std::string& extra = "", int period = 1) {
        // A second call replaces the child, and with it the configuration, the paths and the port,
        // so anything read from them earlier is stale.
        service_ = std::make_unique<ZorvanedChild>(ports, extra, period);
        port_ = service_->httpPort();
    }

    // Can be called again after the process has ended: the same child object starts with the same
    // configuration and history. A failed ASSERT leaves just this helper, and the test calling it
    // goes on.
    void startService() {
        ASSERT_TRUE(
            service_->start({"--page-dir", scratch_.file("page"), "--chart-js", scratch_.file("chart.js")}));
        // An answer here means that HTTP is being served, not that a sensor has been read, so the
        // tests wait for their readings separately.
        ASSERT_TRUE(waitFor([&] { return get("/api/health").has_value(); })) << log();
    }

    // Uses a new connection for each request, so nothing carries over from a service that was
    // killed and restarted. A refused connection, a timeout and a status other than 200 all give
    // nullopt, which lets waitFor poll before the server listens.
    std::optional<std::string> get(const std::string& path) {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(2);
        client.set_read_timeout(10);
        const auto res = client.Get(path);
        if (!res || res->status != 200) return std::nullopt;
        return res->body;
    }
    // No answer gives a null JSON value, which iterates as empty and compares unequal to a string.
    // A body that is not JSON throws.
    json getJson(const std::string& path) {
        const auto body = get(path);
        return body ? json::parse(*body) : json();
    }
    // The sensors of /api/sensors by ROM code.
    std::map<std::string, json> sensors() {
        std::map<std::string, json> byRom;
        for (const auto& s : getJson("/api/sensors")) byRom[s["rom"]] = s;
        return byRom;
    }
    // A sensor not listed yet counts as false, and `check` does not run for it, so this can be
    // polled from before the first round.
    bool sensorIs(const std::string& rom, const std::function<bool(const json&)>& check) {
        const auto all = sensors();
        const auto it = all.find(rom);
        return it != all.end() && check(it->second);
    }
    // Exact equality of doubles works because the temperatures used here are multiples of 1/16 °C,
    // which binary holds exactly: 6.0625 is 97/16 and -18.25 is -292/16. A value like 4.1 would
    // need a tolerance.
    static std::function<bool(const json&)> reads(double celsius) {
        return [celsius](const json& s) { return s["status"] == "ok" && s["celsius"] == celsius; };
    }
    // `where` is an SQL condition, and the default "1" holds for each row. A history that does not
    // exist yet or cannot be read counts as 0, the same as an empty one, so a count of 0 alone
    // proves little.
    std::size_t historyRows(const std::string& where = "1") {
        const auto rows = sql(historyPath(), "SELECT count(*) FROM readings WHERE " + where);
        return rows.empty() ? 0 : std::stoul(rows[0][0]);
    }

    std::string configPath() const { return service_->configPath(); }
    std::string historyPath() const { return service_->historyPath(); }
    // Goes into failure messages, so it must work before writeConfig has made a service.
    std::string log() const { return service_ ? service_->log() : std::string(); }

    ScratchDir scratch_;
    std::vector<std::unique_ptr<SimChild>> sims_;
    std::unique_ptr<ZorvanedChild> service_;
    int port_ = 0;
};

TEST_F(ServiceProcessTest, ReadingsMatchTheSimulatorAndAnUnpluggedSensorIsNullWithItsReason) {
    // The simulator's commands number the sensors from 1 in the order given here: 1 is the fridge
    // and 2 the freezer.
    SimChild& sim = addSim(
        {std::string("rom=") + kFridge + ",temp=4.5", std::string("rom=") + kFreezer + ",temp=-18.25"});
    writeConfig({sim.ptyPath()}, std::string("[sensor.") + kFridge + "]\nname = \"Холодильник\"\n");
    startService();
    ASSERT_TRUE(waitFor([&] { return sensorIs(kFridge, reads(4.5)) && sensorIs(kFreezer, reads(-18.25)); }))
        << log();
    auto all = sensors();
    EXPECT_EQ(all[kFridge]["name"], "Холодильник");
    // The freezer has no section in the configuration. Its name is then null in the JSON but an
    // empty label in the metrics.
    EXPECT_TRUE(all[kFreezer]["name"].is_null());
    EXPECT_EQ(all[kFridge]["adapter"], sim.ptyPath());
    EXPECT_TRUE(all[kFridge]["alarm"].is_null());
    std::string metrics = get("/metrics").value_or("");
    // The whole label set is matched as text, so the order rom, name, adapter is part of what the
    // test pins down.
    const std::string fridge =
        "{rom=\"" + std::string(kFridge) + "\",name=\"Холодильник\",adapter=\"" + sim.ptyPath() + "\"}";
    const std::string freezer =
        "{rom=\"" + std::string(kFreezer) + "\",name=\"\",adapter=\"" + sim.ptyPath() + "\"}";
    // The newline ends the number: without it " 4.5" would also match 4.5625.
    EXPECT_NE(metrics.find("zorvane_temperature_celsius" + fridge + " 4.5\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("zorvane_temperature_celsius" + freezer + " -18.25\n"), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("zorvane_adapter_up{adapter=\"" + sim.ptyPath() + "\"} 1\n"), std::string::npos);

    ASSERT_EQ(sim.control("set 1 6.0625"), "ok");
    EXPECT_TRUE(waitFor([&] { return sensorIs(kFridge, reads(6.0625)); })) << log();

    ASSERT_EQ(sim.control("unplug 2"), "ok");
    ASSERT_TRUE(waitFor([&] {
        return sensorIs(kFreezer,
                        [](const json& s) { return s["celsius"].is_null() && s["status"] != "ok"; });
    })) << log();
    // The status is kept as the service words it and looked up in the history below, so the API
    // and the database must give the same reason without the test fixing its text.
    const json gone = sensors()[kFreezer];
    EXPECT_FALSE(gone["status"].get<std::string>().empty());
    metrics = get("/metrics").value_or("");
    // The sample has to vanish from the metrics; one left at -18.25 would look like a live
    // reading.
    EXPECT_EQ(metrics.find("zorvane_temperature_celsius" + freezer), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("zorvane_read_errors_total{rom=\"" + std::string(kFreezer)), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("zorvane_temperature_celsius" + fridge), std::string::npos) << metrics;
    // Nowhere a number for it: its history rows after the unplug are NULL with the reason.
    EXPECT_TRUE(waitFor([&] {
        return historyRows(std::string("rom = '") + kFreezer + "' AND celsius IS NULL AND status = '" +
                           gone["status"].get<std::string>() + "'") > 0;
    }));
    // Checks both directions over the whole table: a row has a number exactly when its status is
    // ok.
    EXPECT_EQ(historyRows("celsius IS NULL AND status = 'ok'") +
                  historyRows("celsius IS NOT NULL AND status != 'ok'"),
              0u);

    ASSERT_EQ(sim.control("replug 2"), "ok");
    EXPECT_TRUE(waitFor([&] { return sensorIs(kFreezer, reads(-18.25)); })) << log();
}

TEST_F(ServiceProcessTest, AnAlarmTurnsOnAndOffAndRunsItsCommandWithTheEvent) {
    SimChild& sim = addSim({std::string("rom=") + kFridge + ",temp=5"});
    const std::string script = scratch_.file("notify.sh");
    const std::string events = scratch_.file("events");
    {
        std::ofstream out(script);
        // One file per run, whole once it has its name: the event's environment, sorted; then a failure,
        // which must change nothing.
        out << "#!/bin/sh\nenv | grep '^ZORVANE_' | sort > \"$1.$$\"\nmv \"$1.$$\" "
               "\"$1.$ZORVANE_KIND.$ZORVANE_STATE\"\n"
               "exit 3\n";
    }
    ::chmod(script.c_str(), 0755);
    writeConfig({sim.ptyPath()},
                std::string("[sensor.") + kFridge + "]\nname = \"Холодильник\"\nhigh = 8.0\n\n" +
                    "[alarm]\nhysteresis = 0.5\ncommand = [\"" + script + "\", \"" + events + "\"]\n");
    startService();
    ASSERT_TRUE(waitFor([&] { return sensorIs(kFridge, reads(5.0)); })) << log();

    ASSERT_EQ(sim.control("set 1 9.5"), "ok");
    ASSERT_TRUE(waitFor([&] {
        return sensorIs(kFridge, [](const json& s) { return s["alarm"] == "high"; });
    })) << log();
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(events + ".high.on"); })) << log();
    const std::string on = fileText(events + ".high.on");
    EXPECT_EQ(
        std::regex_replace(on, std::regex("ZORVANE_TIME=20[0-9-]{8}T[0-9:]{8}\\.[0-9]{3}Z\n"), "TIME\n"),
        "ZORVANE_ADAPTER=" + sim.ptyPath() +
            "\nZORVANE_CELSIUS=9.5\nZORVANE_ID=\nZORVANE_KIND=high\nZORVANE_NAME=Холодильник\n" +
            "ZORVANE_ROM=" + kFridge + "\nZORVANE_STATE=on\nTIME\n")
        << on;
    std::string metrics = get("/metrics").value_or("");
    EXPECT_NE(metrics.find("kind=\"high\"} 1\n"), std::string::npos) << metrics;

    // Inside the limit but not by the hysteresis: still on.
    ASSERT_EQ(sim.control("set 1 7.75"), "ok");
    ASSERT_TRUE(waitFor([&] { return sensorIs(kFridge, reads(7.75)); }));
    EXPECT_EQ(sensors()[kFridge]["alarm"], "high");
    ASSERT_EQ(sim.control("set 1 7.5"), "ok");
    ASSERT_TRUE(waitFor([&] {
        return sensorIs(kFridge, [](const json& s) { return s["alarm"].is_null(); });
    })) << log();
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(events + ".high.off"); })) << log();
    EXPECT_NE(fileText(events + ".high.off").find("ZORVANE_CELSIUS=7.5\n"), std::string::npos);
    EXPECT_NE(fileText(events + ".high.off").find("ZORVANE_STATE=off\n"), std::string::npos);
    metrics = get("/metrics").value_or("");
    EXPECT_NE(metrics.find("kind=\"high\"} 0\n"), std::string::npos) << metrics;
    // The command's failure is in the log, and the readings went on.
    EXPECT_NE(log().find("завершилась с кодом 3"), std::string::npos) << log();
    EXPECT_NE(log().find("тревога high (выше верхнего порога) включена"), std::string::npos) << log();
    ASSERT_EQ(sim.control("set 1 3"), "ok");
    EXPECT_TRUE(waitFor([&] { return sensorIs(kFridge, reads(3.0)); })) << log();
}

TEST_F(ServiceProcessTest, SeveralAdaptersAreReadSideBySide) {
    SimChild& a = addSim({std::string("rom=") + kFridge + ",temp=4"});
    SimChild& b = addSim({std::string("rom=") + kFreezer + ",temp=-20.5"});
    SimChild& c =
        addSim({std::string("rom=") + kRoom + ",temp=21.125", std::string("rom=") + kCellar + ",temp=12"});
    writeConfig({a.ptyPath(), b.ptyPath(), c.ptyPath()});
    startService();
    ASSERT_TRUE(waitFor([&] {
        return sensorIs(kFridge, reads(4)) && sensorIs(kFreezer, reads(-20.5)) &&
               sensorIs(kRoom, reads(21.125)) && sensorIs(kCellar, reads(12));
    })) << log();
    auto all = sensors();
    EXPECT_EQ(all[kFridge]["adapter"], a.ptyPath());
    EXPECT_EQ(all[kFreezer]["adapter"], b.ptyPath());
    EXPECT_EQ(all[kCellar]["adapter"], c.ptyPath());
    const json health = getJson("/api/health");
    // ASSERT, because the loop below would pass without checking anything on an empty list.
    ASSERT_EQ(health["adapters"].size(), 3u);
    for (const auto& adapter : health["adapters"]) EXPECT_EQ(adapter["state"], "up") << adapter;
}

TEST_F(ServiceProcessTest, HistoryHasTheRoundsAndSurvivesKillNine) {
    SimChild& sim =
        addSim({std::string("rom=") + kFridge + ",temp=4", std::string("rom=") + kRoom + ",temp=20"});
    writeConfig({sim.ptyPath()});
    startService();
    // Two sensors give two rows a round, so six good rows are at least three rounds.
    ASSERT_TRUE(waitFor([&] { return historyRows("status = 'ok'") >= 6; })) << log();
    const auto rows = sql(historyPath(), std::string("SELECT celsius, status FROM readings WHERE rom = '") +
                                             kRoom + "' AND status = 'ok' LIMIT 1");
    ASSERT_EQ(rows.size(), 1u);
    // "20.0" and not "20" shows that the column holds a floating-point value.
    EXPECT_EQ(rows[0][0], "20.0");
    // WAL mode is stored in the database file itself, so this separate connection sees what the
    // service chose.
    EXPECT_EQ(sql(historyPath(), "PRAGMA journal_mode")[0][0], "wal");

    // Killed in the middle of its rounds, again and again: every time the file is whole.
    for (int kill = 0; kill < 3; ++kill) {
        const std::size_t before = historyRows();
        // With whole rounds of two rows, more than `before` + 2 means at least two new rounds:
        // from 6 rows it waits for 10.
        ASSERT_TRUE(waitFor([&] { return historyRows() > before + 2; })) << log();
        // Delays of 0, 137 and 274 ms move the kill to different points of the one-second round.
        std::this_thread::sleep_for(std::chrono::milliseconds(137 * kill));
        ::kill(service_->pid(), SIGKILL);
        // The process must be gone before the rows are counted, or a last write could still change
        // the number.
        service_->waitExit(std::chrono::seconds(20));
        const std::size_t kept = historyRows();
        EXPECT_GE(kept, before + 2);
        EXPECT_EQ(sql(historyPath(), "PRAGMA integrity_check")[0][0], "ok");
        // Two sensors make two rows a round, so an odd count would be half a round.
        EXPECT_EQ(kept % 2, 0u) << "a round is written whole or not at all";
        // Restarts on the history the kill left behind; growth past `kept` shows that the service
        // can go on writing to it.
        startService();
        ASSERT_TRUE(waitFor([&] { return historyRows() > kept; })) << log();
    }
}

TEST_F(ServiceProcessTest, SigtermStopsPromptlyWithTheHistoryClosed) {
    SimChild& sim = addSim({std::string("rom=") + kFridge + ",temp=4"});
    writeConfig({sim.ptyPath()});
    startService();
    ASSERT_TRUE(waitFor([&] { return historyRows() >= 2; })) << log();
    // Keep a connection open, as a scraper does: it must not hold the stop up for long.
    httplib::Client keepAlive("127.0.0.1", port_);
    keepAlive.set_keep_alive(true);
    ASSERT_TRUE(keepAlive.Get("/metrics"));
    const auto start = Clock::now();
    ::kill(service_->pid(), SIGTERM);
    // The 20 s limit is what the test enforces; the time measured around it is printed and not
    // compared with anything.
    const int code = service_->waitExit(std::chrono::seconds(20));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(code, 0) << log();
    std::printf("zorvaned stopped %lld ms after SIGTERM\n", static_cast<long long>(ms));
    // SQLite removes the -wal file when the last connection closes properly. This has to be
    // checked before the sql() call below, whose own connection may create the file again.
    EXPECT_FALSE(std::filesystem::exists(historyPath() + "-wal")) << "the history was closed cleanly";
    EXPECT_NE(log().find("остановлен, история закрыта"), std::string::npos) << log();
    EXPECT_EQ(sql(historyPath(), "PRAGMA integrity_check")[0][0], "ok");
}

TEST_F(ServiceProcessTest, AnAdapterUnpluggedAndBackLosesOnlyTheRoundsItWasAway) {
    // The configuration names this link and not the simulator's terminal, so a second simulator
    // with another terminal can take the first one's place under the same name.
    const std::string link = scratch_.file("ttyUSB0");
    SimChild* sim = &addSim({std::string("rom=") + kFridge + ",temp=4"}, link);
    writeConfig({link});
    startService();
    ASSERT_TRUE(waitFor([&] { return sensorIs(kFridge, reads(4)); })) << log();

    ASSERT_EQ(sim->control("hangup"), "ok");
    ASSERT_TRUE(waitFor([&] {
        return sensorIs(kFridge, [](const json& s) { return s["celsius"].is_null() && s["status"] != "ok"; });
    })) << log();
    ASSERT_TRUE(waitFor([&] { return getJson("/api/health")["adapters"][0]["state"] == "down"; })) << log();
    // The bus has one sensor, so no temperature sample at all may remain.
    EXPECT_EQ(get("/metrics").value_or("").find("zorvane_temperature_celsius{"), std::string::npos);
    ASSERT_TRUE(waitFor([&] { return historyRows("celsius IS NULL") >= 2; })) << log();
    // The first simulator ends before the second claims the same link.
    sim->stop();

    // Plugged back: a new simulator on the same name, another temperature.
    addSim({std::string("rom=") + kFridge + ",temp=6.5"}, link);
    ASSERT_TRUE(waitFor([&] { return sensorIs(kFridge, reads(6.5)); })) << log();
    ASSERT_TRUE(waitFor([&] { return getJson("/api/health")["adapters"][0]["state"] == "up"; })) << log();
    const std::size_t back = historyRows("celsius = 6.5");
    // Three more rows after the return show steady reading, not one lucky round.
    ASSERT_TRUE(waitFor([&] { return historyRows("celsius = 6.5") >= back + 3; })) << log();

    // In time order: readings, then the rounds it was away (failures, no number), then readings again.
    const auto rows = sql(historyPath(), "SELECT coalesce(celsius, status) FROM readings ORDER BY time_ms");
    std::vector<std::string> runs;
    for (const auto& r : rows)
        if (runs.empty() || runs.back() != r[0]) runs.push_back(r[0]);
    ASSERT_GE(runs.size(), 3u);
    EXPECT_EQ(runs.front(), "4.0");
    EXPECT_EQ(runs.back(), "6.5");
    // The runs between the first and the last must be statuses, recognised by having no digit.
    // Several are allowed, since the reason may change while the adapter is away.
    for (std::size_t i = 1; i + 1 < runs.size(); ++i)
        EXPECT_EQ(runs[i].find_first_of("0123456789"), std::string::npos) << runs[i];
    // Every round is in the history, the ones away included: one row per round.
    const json health = getJson("/api/health");
    // With one sensor, rows equal rounds. Those still queued are subtracted, and two are allowed
    // for because the counters and the table are not read at one instant: 12 rounds with 1 queued
    // need at least 9 rows.
    EXPECT_GE(historyRows() + 2, health["adapters"][0]["rounds"].get<std::size_t>() -
                                     health["history"]["queued_rounds"].get<std::size_t>());
}

// systemd's notifications on a datagram socket of the test's own: `period` seconds between rounds.
class NotifyTest : public ServiceProcessTest {
  protected:
    // The socket has to be bound before the service starts, or its first message would have
    // nowhere to go.
    void SetUp() override {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and the copy stops one byte short, so the path stays terminated.
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Receiving gives up after 1 s, which lets messagesUntil look at its deadline and ends the
        // final drain in the test below.
        timeval limit{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    void TearDown() override { ::close(fd_); }

    void start(int period) {
        SimChild& sim = addSim({std::string("rom=") + kFridge + ",temp=4"});
        writeConfig({sim.ptyPath()}, "", period);
        ::setenv("NOTIFY_SOCKET", socketPath().c_str(), 1);
        // The variable is set just around the start, where the child inherits it, and removed so
        // that later children do not. A failed ASSERT inside startService returns here, so the
        // removal still happens.
        startService();
        ::unsetenv("NOTIFY_SOCKET");
    }
    // The messages until `watchdogs` WATCHDOG=1 have come (or the patience ran out).
    std::vector<std::string> messagesUntil(int watchdogs) {
        std::vector<std::string> messages;
        const auto deadline = Clock::now() + kPatience;
        while (std::count(messages.begin(), messages.end(), "WATCHDOG=1") < watchdogs &&
               Clock::now() < deadline) {
            char buffer[4096];
            // A datagram socket gives one whole message for each call, so no splitting is needed.
            // A timeout leaves the list as it is and the loop tries again.
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) messages.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return messages;
    }
    std::string socketPath() const { return scratch_.file("notify"); }
    int fd_ = -1;
};

TEST_F(NotifyTest, ReadyAfterTheFirstRoundThenAliveAndStoppingAtTheEnd) {
    start(1);
    const auto messages = messagesUntil(3);
    // ASSERT also guards the `front()` below against an empty list.
    ASSERT_GE(std::count(messages.begin(), messages.end(), "WATCHDOG=1"), 3) << log();
    // rfind from position 0 is a prefix test: READY=1 must be the first line of the first message,
    // and more lines may follow it.
    EXPECT_EQ(messages.front().rfind("READY=1\n", 0), 0u) << messages.front();
    EXPECT_EQ(
        std::count_if(messages.begin(), messages.end(), [](auto& m) { return m.starts_with("READY=1"); }), 1);
    // Ready means a round was taken: its history row is there.
    EXPECT_GE(historyRows(), 1u);
    ::kill(service_->pid(), SIGTERM);
    // After the exit nothing more can be sent, and what was sent is still queued in the socket.
    // Watchdog messages may come first, so the loop below drains them all and keeps the last.
    EXPECT_EQ(service_->waitExit(std::chrono::seconds(20)), 0);
    std::string last;
    for (char buffer[256];;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        last.assign(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(last, "STOPPING=1");
}

TEST_F(NotifyTest, APeriodLongerThanTheWatchdogStillKeepsItFed) {
    start(3600);  // one round in the hour: the unit's WatchdogSec is 60
    // Three watchdog messages must fit into the 90 s patience although no second round is due for
    // an hour.
    const auto messages = messagesUntil(3);
    EXPECT_EQ(messages.front().rfind("READY=1\n", 0), 0u) << messages.front();
    EXPECT_GE(std::count(messages.begin(), messages.end(), "WATCHDOG=1"), 3) << log();
    // Exactly one row: the watchdog messages did not come from extra rounds.
    EXPECT_EQ(historyRows(), 1u);
}

TEST_F(ServiceProcessTest, CheckValidatesTheConfigurationAndNamesWhatIsWrong) {
    writeConfig({"/dev/ttyUSB0"});
    auto done = ChildProcess::run({ZORVANED_PROGRAM, "--config", configPath(), "--check"});
    EXPECT_EQ(done.exitCode, 0) << done.stderrText;
    EXPECT_NE(done.stdoutText.find("конфигурация в порядке"), std::string::npos);
    {
        std::ofstream out(configPath(), std::ios::app);
        out << "[alarm]\nhysteresis = \"half\"\n";
    }
    done = ChildProcess::run({ZORVANED_PROGRAM, "--config", configPath(), "--check"});
    EXPECT_EQ(done.exitCode, 2);
    EXPECT_NE(done.stderrText.find(configPath() + ":12: alarm.hysteresis: "), std::string::npos)
        << done.stderrText;
    // Without --check the same file stops the service before it opens anything.
    done = ChildProcess::run({ZORVANED_PROGRAM, "--config", configPath()});
    EXPECT_EQ(done.exitCode, 2);
    done = ChildProcess::run({ZORVANED_PROGRAM, "--config", scratch_.file("none.toml"), "--check"});
    EXPECT_EQ(done.exitCode, 2);
    EXPECT_NE(done.stderrText.find("none.toml: не удаётся открыть"), std::string::npos) << done.stderrText;
    // A listen address that is taken: exit 1, naming it.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &size);
    // A fresh configuration, since the previous one still carries the bad hysteresis and would end
    // with code 2 before the address mattered.
    writeConfig({"/dev/ttyUSB0"});
    {
        std::string text = fileText(configPath());
        const std::string taken = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        // Replaces the address up to its closing quote, so the length of the old port number does
        // not matter.
        const auto at = text.find("127.0.0.1:");
        text.replace(at, text.find('"', at) - at, taken);
        std::ofstream(configPath()) << text;
    }
    done = ChildProcess::run({ZORVANED_PROGRAM, "--config", configPath()});
    ::close(holder);
    // 1 is a failure while starting, as against 2 for a configuration that cannot be used.
    EXPECT_EQ(done.exitCode, 1);
    EXPECT_NE(done.stderrText.find("127.0.0.1:" + std::to_string(ntohs(a.sin_port))), std::string::npos)
        << done.stderrText;
    done = ChildProcess::run({ZORVANED_PROGRAM, "--version"});
    EXPECT_EQ(done.exitCode, 0);
    EXPECT_EQ(done.stdoutText.rfind("zorvaned ", 0), 0u);
    done = ChildProcess::run({ZORVANED_PROGRAM, "--help"});
    EXPECT_EQ(done.exitCode, 0);
    EXPECT_NE(done.stdoutText.find("--config"), std::string::npos);
}

TEST_F(ServiceProcessTest, AFullDiskIsAnErrorAndWritesResumeWhenSpaceReturns) {
    if (::geteuid() != 0) GTEST_SKIP() << "a small tmpfs needs root";
    const std::string disk = scratch_.file("disk");
    std::filesystem::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "mount: " << std::strerror(errno);
    // Unmounts however the test body is left, and before the fixture deletes the scratch directory
    // around it. The unmount is lazy because after a failed ASSERT the service may still have the
    // history open there.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};

    SimChild& sim = addSim({std::string("rom=") + kFridge + ",temp=4"});
    writeConfig({sim.ptyPath()});
    {
        std::string text = fileText(configPath());
        // Moves the history onto the small disk. From here on historyPath() does not name the file
        // in use, so the queries below spell out the path.
        text.replace(text.find(historyPath()), historyPath().size(), disk + "/history.sqlite");
        std::ofstream(configPath()) << text;
    }
    startService();
    // The database must exist with rounds in it before the disk fills, so that what fails is a
    // later write and not the creation.
    ASSERT_TRUE(waitFor([&] { return getJson("/api/health")["history"]["rounds_written"].get<int>() >= 2; }))
        << log();

    // Fill what is left of the disk.
    const std::string filler = disk + "/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        // Flushing each 4096-byte block makes the failure show at once; the loop ends at the first
        // block that does not fit.
        while (out.write(block.data(), block.size()) && out.flush()) {
        }
    }
    ASSERT_TRUE(waitFor([&] { return getJson("/api/health")["history"]["disk_full"] == true; })) << log();
    const json health = getJson("/api/health");
    EXPECT_EQ(health["history"]["state"], "error");
    EXPECT_EQ(health["status"], "degraded");
    EXPECT_NE(log().find("диск заполнен"), std::string::npos) << log();
    // Still serving from memory, readings still coming.
    ASSERT_EQ(sim.control("set 1 5.5"), "ok");
    // The new temperature is set while the disk is full, so its first rounds have to wait in
    // memory.
    EXPECT_TRUE(waitFor([&] { return sensorIs(kFridge, reads(5.5)); })) << log();

    std::filesystem::remove(filler);
    ASSERT_TRUE(waitFor([&] { return getJson("/api/health")["history"]["state"] == "ok"; })) << log();
    EXPECT_NE(log().find("запись возобновлена"), std::string::npos) << log();
    // One round may be on its way to the file at the moment of asking, so the queue need not be
    // exactly empty.
    EXPECT_TRUE(waitFor([&] { return getJson("/api/health")["history"]["queued_rounds"].get<int>() <= 1; }));
    // The rounds held while the disk was full were written once it had room: 5.5 °C is in the file.
    EXPECT_TRUE(waitFor([&] {
        const auto rows = sql(disk + "/history.sqlite", "SELECT count(*) FROM readings WHERE celsius = 5.5");
        return !rows.empty() && rows[0][0] != "0";
    }));
    ::kill(service_->pid(), SIGTERM);
    EXPECT_EQ(service_->waitExit(std::chrono::seconds(20)), 0);
    // Checked after the service has exited and while the disk is still mounted.
    EXPECT_EQ(sql(disk + "/history.sqlite", "PRAGMA integrity_check")[0][0], "ok");
}

TEST_F(ServiceProcessTest, RunFromItsBuildTreeItServesThePageOfItsSourcesWithoutAFlag) {
    SimChild& sim = addSim({std::string("rom=") + kFridge + ",temp=4.5"});
    writeConfig({sim.ptyPath()});
    ASSERT_TRUE(service_->start());
    ASSERT_TRUE(waitFor([&] { return get("/api/health").has_value(); })) << log();
    const std::string page = get("/").value_or("");
    EXPECT_NE(page.find("<html"), std::string::npos) << page;
    EXPECT_TRUE(get("/static/app.js").has_value());
}

}  // namespace
}  // namespace zorvane::testing
