// zorvaned's alarms as a shop would meet them, each test with the real service on zorvane-sim ptys and an
// alarm command that writes one line per event: a door opened for less than the delay and for longer, the
// adapters late at boot, an adapter unplugged, a kill during an alarm, a moved sensor, a swapped probe,
// reloads.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/service/zorvaned_child.h"
#include "tests/support/broker_child.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/mqtt_observer.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_child.h"

namespace zorvane::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kFridge = "28FF4A1B2C3D003B";
constexpr const char* kFreezer = "28FF4A1B2C3D0165";
constexpr const char* kRoom = "28FF4A1B2C3D0287";
// Generous: it catches a hang on a loaded machine, it does not time the service.
constexpr auto kPatience = std::chrono::seconds(90);

bool waitFor(const std::function<bool()>& condition, Clock::duration limit = kPatience) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

std::string sensorArg(const char* rom, double celsius) {
    std::ostringstream s;
    s << "rom=" << rom << ",temp=" << celsius;
    return s.str();
}

class AlarmsProcessTest : public ::testing::Test {
  protected:
    SimChild& addSim(const std::vector<std::string>& sensors, const std::string& link = "") {
        std::vector<std::string> args;
        if (!link.empty()) args = {"--link", link};
        for (const auto& s : sensors) args.insert(args.end(), {"--sensor", s});
        sims_.push_back(std::make_unique<SimChild>(args));
        EXPECT_TRUE(sims_.back()->ready());
        return *sims_.back();
    }

    // The configuration with `tables` after the adapters, and an [alarm] table whose command writes
    // "KIND STATE ROM ADAPTER CELSIUS" to the events file, then `alarm` (more [alarm] keys).
    void writeConfig(const std::vector<std::string>& ports, const std::string& tables,
                     const std::string& alarm, int period = 1) {
        period_ = period;
        const std::string script = scratch_.file("notify.sh");
        std::ofstream(script) << "#!/bin/sh\nprintf '%s %s %s %s %s\\n' \"$ZORVANE_KIND\" \"$ZORVANE_STATE\" "
                                 "\"$ZORVANE_ROM\" \"$ZORVANE_ADAPTER\" \"$ZORVANE_CELSIUS\" >> \""
                              << eventsPath() << "\"\n";
        ::chmod(script.c_str(), 0755);
        service_ = std::make_unique<ZorvanedChild>(ports, tables + alarmTable(alarm), period);
    }
    // The same written again, for a reload.
    void rewriteConfig(const std::vector<std::string>& ports, const std::string& tables,
                       const std::string& alarm, int httpPort = 0) {
        service_->rewrite(ports, tables + alarmTable(alarm), period_, httpPort);
    }
    std::string alarmTable(const std::string& alarm) const {
        return "\n[alarm]\ncommand = [\"" + scratch_.file("notify.sh") + "\"]\n" + alarm;
    }
    std::size_t logCount(const std::string& part) const {
        const std::string text = log();
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    void startService() {
        ASSERT_TRUE(service_->start());
        ASSERT_TRUE(waitFor([&] { return get("/api/health").has_value(); })) << log();
    }

    std::optional<std::string> get(const std::string& path) {
        httplib::Client client("127.0.0.1", service_->httpPort());
        client.set_connection_timeout(2);
        client.set_read_timeout(10);
        const auto res = client.Get(path);
        if (!res || res->status != 200) return std::nullopt;
        return res->body;
    }
    json getJson(const std::string& path) {
        const auto body = get(path);
        return body ? json::parse(*body) : json();
    }
    json sensor(const std::string& rom) {
        for (const auto& s : getJson("/api/sensors"))
            if (s["rom"] == rom) return s;
        return json();
    }
    bool reads(const std::string& rom, double celsius) {
        const json s = sensor(rom);
        return s.is_object() && s["status"] == "ok" && s["celsius"] == celsius;
    }
    // The rounds the service has taken on its first adapter.
    std::uint64_t rounds(std::size_t adapter = 0) {
        const json h = getJson("/api/health");
        return h.is_object() ? h["adapters"][adapter]["rounds"].get<std::uint64_t>() : 0;
    }
    void waitRounds(std::uint64_t n, std::size_t adapter = 0) {
        const std::uint64_t until = rounds(adapter) + n;
        ASSERT_TRUE(waitFor([&] { return rounds(adapter) >= until; })) << log();
    }

    // The command's lines so far, each "KIND STATE ROM ADAPTER CELSIUS".
    std::vector<std::string> events() const {
        std::vector<std::string> lines;
        std::ifstream in(eventsPath());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string eventsPath() const { return scratch_.file("events"); }
    std::string log() const { return service_ ? service_->log() : std::string(); }

    ScratchDir scratch_;
    std::vector<std::unique_ptr<SimChild>> sims_;
    std::unique_ptr<ZorvanedChild> service_;
    int period_ = 1;
};

// Every refrigeration controller has an alarm delay: a door opened for a moment is no alarm.
TEST_F(AlarmsProcessTest, AWarmSpikeShorterThanTheDelayRaisesNothingAndALongerOneOneAlarm) {
    SimChild& sim = addSim({sensorArg(kFridge, 4)});
    writeConfig({sim.ptyPath()}, std::string("[sensor.") + kFridge + "]\nname = \"Камера\"\nhigh = 5\n",
                "delay = 12\n");
    startService();
    ASSERT_TRUE(waitFor([&] { return reads(kFridge, 4); })) << log();

    // The door open for about two seconds: the service reads the warm air, and the cold again.
    const auto opened = Clock::now();
    ASSERT_EQ(sim.control("set 1 9"), "ok");
    ASSERT_TRUE(waitFor([&] { return reads(kFridge, 9); })) << log();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(sim.control("set 1 4"), "ok");
    const auto open = Clock::now() - opened;
    ASSERT_TRUE(waitFor([&] { return reads(kFridge, 4); })) << log();
    waitRounds(3);
    if (open < std::chrono::seconds(10)) {
        EXPECT_TRUE(events().empty()) << log();
        EXPECT_TRUE(sensor(kFridge)["alarm"].is_null());
    }

    // Open for longer than the delay: one alarm, its reading past the limit, and its end.
    ASSERT_EQ(sim.control("set 1 9"), "ok");
    ASSERT_TRUE(waitFor([&] { return sensor(kFridge)["alarm"] == "high"; })) << log();
    EXPECT_GE(Clock::now() - opened - open, std::chrono::seconds(12));
    ASSERT_EQ(sim.control("set 1 4"), "ok");
    ASSERT_TRUE(waitFor([&] { return events().size() >= 2; })) << log();
    EXPECT_EQ(events(),
              (std::vector<std::string>{"high on " + std::string(kFridge) + " " + sim.ptyPath() + " 9",
                                        "high off " + std::string(kFridge) + " " + sim.ptyPath() + " 4"}));
}

TEST_F(AlarmsProcessTest, AdaptersLateAtBootRaiseNoAlarmAtAll) {
    const std::string first = scratch_.file("ttyUSB0"), second = scratch_.file("ttyUSB1");
    writeConfig({first, second},
                std::string("[sensor.") + kFridge + "]\nhigh = 8\nadapter = \"" + first + "\"\n[sensor." +
                    kFreezer + "]\nhigh = -18\nadapter = \"" + second + "\"\n",
                "missing_after = 2\nstartup_grace = 20\n");
    startService();
    // Both adapters away for several rounds, more than missing_after, inside the grace.
    waitRounds(5);
    addSim({sensorArg(kFridge, 4)}, first);
    addSim({sensorArg(kFreezer, -20)}, second);
    ASSERT_TRUE(waitFor([&] { return reads(kFridge, 4) && reads(kFreezer, -20); })) << log();
    // Past the grace, with both adapters and both sensors there: nothing was ever said.
    ASSERT_TRUE(waitFor([&] { return getJson("/api/health")["adapters"][0]["rounds"].get<int>() >= 25; }));
    EXPECT_TRUE(events().empty()) << log();
    EXPECT_EQ(log().find("тревога"), std::string::npos) << log();
    const json health = getJson("/api/health");
    for (const auto& a : health["adapters"]) EXPECT_EQ(a["alarm"], false) << a;
}

TEST_F(AlarmsProcessTest, AnAdapterUnpluggedIsOneAdapterAlarmNotOnePerSensor) {
    const std::string link = scratch_.file("ttyUSB0");
    SimChild* sim = &addSim({sensorArg(kFridge, 4), sensorArg(kFreezer, -20), sensorArg(kRoom, 20)}, link);
    writeConfig({link},
                std::string("[sensor.") + kFridge + "]\nhigh = 8\n[sensor." + kFreezer + "]\nhigh = -18\n",
                "missing_after = 3\nstartup_grace = 0\n");
    startService();
    ASSERT_TRUE(waitFor([&] { return reads(kFridge, 4) && reads(kFreezer, -20) && reads(kRoom, 20); }))
        << log();

    ASSERT_EQ(sim->control("hangup"), "ok");
    ASSERT_TRUE(waitFor([&] { return events().size() >= 1; })) << log();
    EXPECT_EQ(events(), std::vector<std::string>{"adapter on  " + link + " "}) << log();
    ASSERT_TRUE(waitFor([&] { return getJson("/api/health")["adapters"][0]["alarm"] == true; }));
    EXPECT_NE(get("/metrics").value_or("").find("zorvane_adapter_alarm{adapter=\"" + link + "\"} 1\n"),
              std::string::npos);
    // Its sensors say why they have no value, and raise nothing of their own however long it lasts.
    waitRounds(6);
    for (const char* rom : {kFridge, kFreezer, kRoom}) {
        const json s = sensor(rom);
        EXPECT_EQ(s["status"], "no_port") << s;
        EXPECT_TRUE(s["alarm"].is_null()) << s;
        EXPECT_EQ(s["adapter"], link) << s;
    }
    EXPECT_EQ(events().size(), 1u) << log();

    // Plugged back: the one alarm ends, and nothing else was said.
    sim->stop();
    addSim({sensorArg(kFridge, 4), sensorArg(kFreezer, -20), sensorArg(kRoom, 20)}, link);
    ASSERT_TRUE(waitFor([&] { return events().size() >= 2; })) << log();
    ASSERT_TRUE(waitFor([&] { return reads(kFridge, 4) && reads(kFreezer, -20) && reads(kRoom, 20); }))
        << log();
    waitRounds(4);
    EXPECT_EQ(events(), (std::vector<std::string>{"adapter on  " + link + " ", "adapter off  " + link + " "}))
        << log();
}

// kill -9 while alarms are on, and a start: nothing is said again; an alarm that ended while the service was
// stopped says its end once at the next start. /api/alarms lists what was said.
TEST_F(AlarmsProcessTest, AKillDuringAnAlarmRepeatsNothingAndOneEndedWhileStoppedSaysItsOffOnce) {
    SimChild& sim = addSim({sensorArg(kFridge, 9), sensorArg(kFreezer, -20)});
    writeConfig({sim.ptyPath()}, std::string("[sensor.") + kFridge + "]\nhigh = 5\n",
                "missing_after = 2\nstartup_grace = 0\n");
    startService();
    ASSERT_TRUE(waitFor([&] { return reads(kFreezer, -20); })) << log();
    ASSERT_EQ(sim.control("unplug 2"), "ok");
    const std::string fridgeOn = "high on " + std::string(kFridge) + " " + sim.ptyPath() + " 9";
    const std::string freezerOn = "missing on " + std::string(kFreezer) + " " + sim.ptyPath() + " ";
    ASSERT_TRUE(waitFor([&] { return events().size() == 2; })) << log();
    std::vector<std::string> said = events();
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, (std::vector<std::string>{fridgeOn, freezerOn}));

    for (int kill = 0; kill < 2; ++kill) {
        waitRounds(1);
        service_->kill9();
        service_->waitExit();
        startService();
        waitRounds(4);
        EXPECT_EQ(events().size(), 2u) << log();
        EXPECT_EQ(sensor(kFridge)["alarm"], "high");
        EXPECT_EQ(sensor(kFreezer)["alarm"], "missing");
        EXPECT_NE(log().find("тревог, включённых до перезапуска: 2"), std::string::npos) << log();
    }

    // Stopped; meanwhile the fridge cools down. At the start its alarm ends, said once; the freezer's
    // goes on until it is back.
    ASSERT_EQ(service_->stop(), 0);
    ASSERT_EQ(sim.control("set 1 4"), "ok");
    startService();
    ASSERT_TRUE(waitFor([&] { return events().size() == 3; })) << log();
    EXPECT_EQ(events()[2], "high off " + std::string(kFridge) + " " + sim.ptyPath() + " 4");
    ASSERT_EQ(sim.control("replug 2"), "ok");
    ASSERT_TRUE(waitFor([&] { return events().size() == 4; })) << log();
    EXPECT_EQ(events()[3], "missing off " + std::string(kFreezer) + " " + sim.ptyPath() + " ");
    waitRounds(3);
    EXPECT_EQ(events().size(), 4u) << log();

    const json listed = getJson("/api/alarms?from=2000-01-01T00:00:00Z");
    ASSERT_EQ(listed.size(), 4u) << listed;
    EXPECT_EQ(listed[2]["kind"], "high");
    EXPECT_EQ(listed[2]["state"], "off");
    EXPECT_EQ(listed[2]["celsius"], 4.0);
    EXPECT_EQ(listed[3]["rom"], kFreezer);
}

// A sensor moved from one adapter to another: read on the new one within two of its rounds, by address
// (no ten-minute search), logged once; its old adapter stops failing it; its alarm, labels, card and MQTT
// state follow it, with one discovery announcement and no state of no value from the old adapter.
TEST_F(AlarmsProcessTest, AMovedSensorIsReadOnItsNewAdapterWithinTwoRoundsAndEverythingFollowsIt) {
    SimChild& a = addSim({sensorArg(kFridge, 4), sensorArg(kRoom, 20)});
    SimChild& b = addSim({sensorArg(kFreezer, -20), sensorArg(kFridge, 5)});
    ASSERT_EQ(b.control("unplug 2"), "ok");  // the fridge's probe is on the first adapter for now
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    MqttObserver observer(broker.port(), {"zorvane/#", "homeassistant/#"});
    ASSERT_TRUE(observer.waitSubscribed());
    writeConfig({a.ptyPath(), b.ptyPath()},
                std::string("[sensor.") + kFridge + "]\nname = \"Камера\"\nhigh = 4.5\n\n" +
                    mqttTable(broker.port(), "shop"),
                "startup_grace = 0\n");
    startService();
    ASSERT_TRUE(waitFor([&] { return reads(kFridge, 4) && reads(kFreezer, -20) && reads(kRoom, 20); }))
        << log();
    EXPECT_EQ(sensor(kFridge)["adapter"], a.ptyPath());
    const std::string state = std::string("zorvane/shop/") + kFridge + "/state";
    const std::string config = std::string("homeassistant/sensor/zorvane_") + kFridge + "/config";
    ASSERT_TRUE(observer.waitFor(state)) << log();

    ASSERT_EQ(a.control("unplug 1"), "ok");
    ASSERT_EQ(b.control("replug 2"), "ok");
    const std::uint64_t from = rounds(1);
    const auto moved = std::chrono::system_clock::now();
    ASSERT_TRUE(waitFor([&] { return reads(kFridge, 5); })) << log();
    EXPECT_LE(rounds(1), from + 3) << "read on its new adapter within two rounds (and the one in flight)";
    EXPECT_EQ(sensor(kFridge)["adapter"], b.ptyPath());
    waitRounds(4, 0);
    waitRounds(1, 1);
    // Its old adapter says nothing of it any more: no failure, no state of no value, no second move.
    EXPECT_EQ(sensor(kFridge)["status"], "ok");
    EXPECT_EQ(sensor(kFridge)["adapter"], b.ptyPath());
    EXPECT_EQ(logCount("перешёл с адаптера"), 1u) << log();
    EXPECT_NE(log().find("датчик " + std::string(kFridge) + " «Камера» перешёл с адаптера " + a.ptyPath() +
                         " на " + b.ptyPath()),
              std::string::npos)
        << log();
    EXPECT_EQ(events(),
              std::vector<std::string>{"high on " + std::string(kFridge) + " " + b.ptyPath() + " 5"});
    const std::string metrics = get("/metrics").value_or("");
    EXPECT_NE(metrics.find("zorvane_temperature_celsius{rom=\"" + std::string(kFridge) +
                           "\",name=\"Камера\",adapter=\"" + b.ptyPath() + "\"} 5\n"),
              std::string::npos)
        << metrics;
    EXPECT_EQ(metrics.find("rom=\"" + std::string(kFridge) + "\",name=\"Камера\",adapter=\"" + a.ptyPath()),
              std::string::npos)
        << metrics;
    std::size_t after = 0, announcements = 0;
    bool noneEmpty = true;
    for (const auto& m : observer.messages()) {
        if (m.at < moved) continue;
        if (m.topic == config) ++announcements;
        if (m.topic != state) continue;
        ++after;
        // The one reading in flight when it was unplugged may still be a failure; none after that.
        if (after > 2 && json::parse(m.payload)["celsius"].is_null()) noneEmpty = false;
    }
    EXPECT_TRUE(noneEmpty);
    EXPECT_GE(after, 4u);
    EXPECT_LE(after, rounds(1) - from + 2) << "one state a round, not one from each adapter";
    EXPECT_LE(announcements, 1u);
}

// A probe swapped under the same `id`: the old probe is taken out, the new one (another code) named in its
// place. The place's history runs on across both probes, its Home Assistant entity stays the same (its
// config is never emptied, its state topic carries the new probe's code), and nothing is taken away.
TEST_F(AlarmsProcessTest, AProbeSwappedUnderTheSameIdContinuesItsHistoryAndItsEntity) {
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    MqttObserver observer(broker.port(), {"zorvane/#", "homeassistant/#"});
    ASSERT_TRUE(observer.waitSubscribed());
    const auto place = [&](const char* rom) {
        return std::string("[sensor.") + rom + "]\nname = \"Морозильник\"\nid = \"freezer_1\"\n\n" +
               mqttTable(broker.port(), "shop");
    };
    const std::string config = "homeassistant/sensor/zorvane_freezer_1/config";
    const std::string state = "zorvane/shop/freezer_1/state";

    SimChild& old = addSim({sensorArg(kFreezer, -20)});
    writeConfig({old.ptyPath()}, place(kFreezer), "startup_grace = 0\n");
    startService();
    ASSERT_TRUE(waitFor([&] { return reads(kFreezer, -20); })) << log();
    ASSERT_TRUE(observer.waitFor(config)) << log();
    ASSERT_TRUE(observer.waitFor([&](const ReceivedMessage& m) {
        return m.topic == state && json::parse(m.payload)["rom"] == kFreezer;
    })) << log();
    waitRounds(2);
    ASSERT_EQ(service_->stop(), 0);

    SimChild& fresh = addSim({sensorArg(kRoom, -18.5)});
    rewriteConfig({fresh.ptyPath()}, place(kRoom), "startup_grace = 0\n");
    startService();
    ASSERT_TRUE(waitFor([&] { return reads(kRoom, -18.5); })) << log();
    ASSERT_TRUE(observer.waitFor([&](const ReceivedMessage& m) {
        return m.topic == state && json::parse(m.payload)["rom"] == kRoom;
    })) << log();
    waitRounds(3);

    EXPECT_EQ(sensor(kRoom)["id"], "freezer_1");
    const json history = getJson("/api/history?id=freezer_1&from=2000-01-01T00:00:00Z");
    ASSERT_TRUE(history.is_object()) << history;
    bool before = false, after = false, ordered = true;
    std::int64_t last = 0;
    for (const auto& point : history["points"]) {
        before = before || point[1] == -20.0;
        after = after || point[1] == -18.5;
        ordered = ordered && point[0].get<std::int64_t>() >= last;
        last = point[0].get<std::int64_t>();
    }
    EXPECT_TRUE(before && after && ordered) << history;

    for (const auto& m : observer.on(config)) {
        ASSERT_FALSE(m.payload.empty()) << "the entity was never taken away";
        EXPECT_EQ(json::parse(m.payload)["unique_id"], "zorvane_freezer_1");
    }
    for (const auto& m : observer.messages()) {
        EXPECT_EQ(m.topic.find(kFreezer), std::string::npos) << m.topic;
        EXPECT_EQ(m.topic.find(kRoom), std::string::npos) << m.topic;
    }
    EXPECT_EQ(log().find("датчика"), std::string::npos) << log();  // the old pty's adapter goes, no sensor
}

std::string sha256Of(const std::string& path) {
    const auto done = ChildProcess::run({"/usr/bin/sha256sum", path});
    return done.stdoutText.substr(0, 64);
}

// One SQL query's single column as text, through the C API the service does not use.
std::vector<std::int64_t> column(const std::string& path, const std::string& query) {
    std::vector<std::int64_t> values;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) values.push_back(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return values;
}

// SIGHUP again and again while clients scrape: each good file is in force at once (its name shown, its
// digest in /api/health), each bad one is logged and leaves the one before; the alarm that was on is not
// said again, and no round is lost.
TEST_F(AlarmsProcessTest, SighupUnderLoadTakesEachGoodFileKeepsTheOldOneForABadOneAndLosesNoRound) {
    SimChild& sim = addSim({sensorArg(kFridge, 4), sensorArg(kFreezer, -20)});
    const auto tables = [](const std::string& name) {
        return std::string("[sensor.") + kFridge + "]\nname = \"" + name + "\"\nhigh = 5\n";
    };
    // Two seconds a round, so that a round the load on a test machine holds up is none the reload lost.
    writeConfig({sim.ptyPath()}, tables("Камера 0"), "startup_grace = 0\n", 2);
    startService();
    ASSERT_EQ(sim.control("set 1 9"), "ok");
    ASSERT_TRUE(waitFor([&] { return events().size() == 1; })) << log();
    const std::string firstSha = getJson("/api/health")["config"]["sha256"];
    EXPECT_EQ(firstSha, sha256Of(service_->configPath()));

    std::atomic<bool> done{false};
    std::thread load([&] {
        while (!done) {
            (void)get("/metrics");
            (void)get("/api/sensors");
        }
    });
    std::string inForce = firstSha;
    int good = 0, bad = 0;
    for (int i = 1; i <= 8; ++i) {
        if (i % 2 == 0) {
            const std::string name = "Камера " + std::to_string(i);
            rewriteConfig({sim.ptyPath()}, tables(name), "startup_grace = 0\n");
            service_->hangUp();
            ++good;
            ASSERT_TRUE(waitFor([&] { return sensor(kFridge)["name"] == name; })) << log();
            inForce = sha256Of(service_->configPath());
            const json config = getJson("/api/health")["config"];
            EXPECT_EQ(config["sha256"], inForce);
            EXPECT_EQ(config["reloads"], good);
            EXPECT_TRUE(config["refused"].is_null()) << config;
        } else {
            std::ofstream(service_->configPath(), std::ios::app) << "[sensor\n";
            service_->hangUp();
            ++bad;
            ASSERT_TRUE(waitFor([&] { return logCount("конфигурация не перечитана") == std::size_t(bad); }))
                << log();
            const json config = getJson("/api/health")["config"];
            EXPECT_EQ(config["sha256"], inForce);
            ASSERT_TRUE(config["refused"].is_object()) << config;
            EXPECT_NE(config["refused"]["error"].get<std::string>().find(service_->configPath() + ":"),
                      std::string::npos);
            EXPECT_NE(get("/metrics").value_or("").find("zorvane_config_last_reload_successful 0\n"),
                      std::string::npos);
        }
        EXPECT_EQ(sensor(kFridge)["alarm"], "high");
        waitRounds(1);
    }
    done = true;
    load.join();
    waitRounds(2);
    EXPECT_EQ(events(),
              std::vector<std::string>{"high on " + std::string(kFridge) + " " + sim.ptyPath() + " 9"});
    EXPECT_EQ(getJson("/api/health")["adapters"][0]["skipped_rounds"], 0) << log();
    // A reading every two seconds all along: no gap in the history.
    const auto times =
        column(service_->historyPath(),
               std::string("SELECT time_ms FROM readings WHERE rom = '") + kFreezer + "' ORDER BY time_ms");
    ASSERT_GE(times.size(), 8u);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i] - times[i - 1], 3500) << i;
}

TEST_F(AlarmsProcessTest, AReloadAddsAndRemovesAdaptersAndMovesHttpWhileTheOthersReadOn) {
    SimChild& a = addSim({sensorArg(kFridge, 4)});
    SimChild& b = addSim({sensorArg(kRoom, 20)});
    const std::string tables = std::string("[sensor.") + kFridge + "]\nhigh = 8\n";
    writeConfig({a.ptyPath()}, tables, "");
    startService();
    ASSERT_TRUE(waitFor([&] { return reads(kFridge, 4); })) << log();

    rewriteConfig({a.ptyPath(), b.ptyPath()}, tables, "");
    service_->hangUp();
    ASSERT_TRUE(waitFor([&] { return reads(kRoom, 20); })) << log();
    EXPECT_EQ(sensor(kRoom)["adapter"], b.ptyPath());
    EXPECT_NE(log().find(b.ptyPath() + ": адаптер добавлен"), std::string::npos) << log();
    const std::uint64_t before = rounds(0);

    const int oldPort = service_->httpPort();
    const int newPort = freeLoopbackPort();
    rewriteConfig({a.ptyPath()}, tables, "", newPort);
    service_->hangUp();
    ASSERT_TRUE(waitFor([&] { return get("/api/health").has_value(); })) << log();
    ASSERT_TRUE(waitFor([&] { return sensor(kRoom).is_null(); })) << log();
    EXPECT_EQ(getJson("/api/health")["adapters"].size(), 1u);
    EXPECT_NE(log().find(b.ptyPath() + ": адаптер убран из конфигурации"), std::string::npos) << log();
    httplib::Client old("127.0.0.1", oldPort);
    old.set_connection_timeout(1);
    EXPECT_FALSE(old.Get("/api/health")) << "the old address is let go";
    // The first adapter's loop went on all along: its counters were not started again.
    waitRounds(2);
    EXPECT_GT(rounds(0), before + 1);
    EXPECT_TRUE(reads(kFridge, 4));
    EXPECT_TRUE(events().empty()) << log();
}

}  // namespace
}  // namespace zorvane::testing
