// The state table over rounds built by hand, on a clock of the test's own: where each sensor stands (its
// configured adapter, the history's, the only one, the first until found) and how it moves to the adapter
// that reads it; one alarm for an adapter that is gone in place of one per sensor; the startup grace; each
// sensor's own delay; and what the alarm events carry.
#include "tools/service/state_table.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/service/round_builder.h"

namespace zorvane::service {
namespace {

using namespace test_rounds;
using thermometer::Failure;

constexpr const char* kUsb0 = "/dev/ttyUSB0";
constexpr const char* kUsb1 = "/dev/ttyUSB1";
constexpr const char* kCellarNew = "28FF4A1B2C3D04A5";

ServiceConfig twoAdapters() {
    ServiceConfig c;
    c.adapters = {{kUsb0, 10'000'000, 10}, {kUsb1, 10'000'000, 10}};
    c.sensors[kFridge] = {"Холодильник", 0.0, 8.0};
    c.alarm.missingAfter = 2;
    c.alarm.startupGraceSeconds = 0;
    return c;
}

// The table on a clock the test moves: 10 s a round unless told otherwise.
class StateTableTest : public ::testing::Test {
  protected:
    void make(const ServiceConfig& config) {
        config_ = config;
        table_ = std::make_unique<StateTable>(config_, [this] { return nowMs_; });
    }
    RoundOutcome at(const std::string& adapter, std::vector<thermometer::Reading> readings, bool up = true) {
        nowMs_ += 10'000;
        return table_->applyRound(adapter, round(k_++, nowMs_, std::move(readings), up));
    }
    const SensorSnapshot* sensor(const std::string& rom) {
        all_ = table_->sensors();
        const auto it = std::find_if(all_.begin(), all_.end(), [&](auto& s) { return s.rom == rom; });
        return it == all_.end() ? nullptr : &*it;
    }
    static std::vector<std::string> kinds(const RoundOutcome& o) {
        std::vector<std::string> out;
        for (const auto& e : o.alarms)
            out.push_back(e.kind + (e.on ? " on " : " off ") + (e.rom.empty() ? e.adapter : e.rom));
        return out;
    }
    static bool carries(const RoundOutcome& o, const std::string& rom) {
        return std::any_of(o.sensors.begin(), o.sensors.end(), [&](auto& s) { return s.rom == rom; });
    }

    ServiceConfig config_;
    std::unique_ptr<StateTable> table_;
    std::int64_t nowMs_ = 0;
    std::uint64_t k_ = 0;
    std::vector<SensorSnapshot> all_;
};

TEST_F(StateTableTest, AnAdapterGoneIsOneAlarmAndItsSensorsRaiseNoneOfTheirOwn) {
    make(twoAdapters());
    RoundOutcome o = at(kUsb0, {reading(kFridge, 4.0, 5'700), reading(kRoom, 20.0, 5'750)});
    EXPECT_TRUE(o.alarms.empty());
    const auto gone = [&] { return at(kUsb0, {reading(kFridge, std::nullopt, 0, Failure::noPort)}, false); };
    o = gone();
    for (const auto& s : o.sensors) {
        EXPECT_EQ(s.celsius, std::nullopt) << s.rom;
        EXPECT_EQ(s.status, thermometer::failureReason(Failure::noPort)) << s.rom;
    }
    EXPECT_EQ(o.sensors[0].timeMs, nowMs_);  // a reading without its own time takes the round's
    EXPECT_EQ(o.sensors[0].lastGoodMs, 5'700);
    EXPECT_TRUE(o.alarms.empty());
    o = gone();
    EXPECT_EQ(kinds(o), std::vector<std::string>{"adapter on /dev/ttyUSB0"});
    EXPECT_EQ(o.alarms[0].timeMs, nowMs_);
    EXPECT_TRUE(table_->adapters()[0].alarm);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(gone().alarms.empty()) << "said once, and no sensor's own";
    EXPECT_EQ(sensor(kFridge)->alarm, std::nullopt);
    EXPECT_EQ(table_->adapters()[0].rounds, 8u);

    o = at(kUsb0, {reading(kFridge, 3.5, 0), reading(kRoom, 20.0, 0)});
    EXPECT_EQ(kinds(o), std::vector<std::string>{"adapter off /dev/ttyUSB0"});
    EXPECT_FALSE(table_->adapters()[0].alarm);
    EXPECT_TRUE(table_->adapters()[0].up);
}

TEST_F(StateTableTest, AdaptersLateAtBootWithinTheGraceRaiseNothing) {
    ServiceConfig config = twoAdapters();
    config.alarm.startupGraceSeconds = 90;
    make(config);
    // 60 s without either port (the rounds of the two, 10 s apart), then both come: nothing to say, about the
    // adapters or the sensors.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(at(kUsb0, {}, false).alarms.empty());
        EXPECT_TRUE(at(kUsb1, {}, false).alarms.empty());
    }
    EXPECT_TRUE(at(kUsb0, {reading(kFridge, 4.0, 0)}).alarms.empty());
    EXPECT_TRUE(at(kUsb1, {reading(kFreezer, -20.0, 0)}).alarms.empty());
    // One that is still away when the grace ends has its alarm then, once.
    std::vector<std::string> said;
    for (int i = 0; i < 4; ++i)
        for (const auto& line :
             kinds(at(kUsb1, {reading(kFreezer, std::nullopt, 0, Failure::noPort)}, false)))
            said.push_back(line);
    EXPECT_EQ(said, std::vector<std::string>{"adapter on /dev/ttyUSB1"});
}

TEST_F(StateTableTest, ASensorReadOnAnotherAdapterMovesThereOnceAndItsOldPlaceStopsFailing) {
    make(twoAdapters());
    at(kUsb0, {reading(kFridge, 4.0, 0)});
    at(kUsb1, {reading(kFreezer, -20.0, 0)});
    ASSERT_EQ(sensor(kFridge)->adapter, kUsb0);
    // Unplugged from the first adapter: it fails there until its missing alarm is on.
    at(kUsb0, {reading(kFridge, std::nullopt, 0, Failure::noResponse)});
    EXPECT_EQ(kinds(at(kUsb0, {reading(kFridge, std::nullopt, 0, Failure::noResponse)})),
              std::vector<std::string>{"missing on " + std::string(kFridge)});
    // Plugged into the second: its reading there moves it, and ends the alarm.
    RoundOutcome o = at(kUsb1, {reading(kFreezer, -20.0, 0), reading(kFridge, 5.0, 0)});
    ASSERT_EQ(o.moves.size(), 1u);
    EXPECT_EQ(o.moves[0].rom, kFridge);
    EXPECT_EQ(o.moves[0].from, kUsb0);
    EXPECT_EQ(o.moves[0].to, kUsb1);
    EXPECT_EQ(kinds(o), std::vector<std::string>{"missing off " + std::string(kFridge)});
    EXPECT_EQ(o.alarms[0].adapter, kUsb1);
    EXPECT_TRUE(carries(o, kFridge));
    // The first adapter's loop may still ask for it: what it says is no longer about the sensor.
    for (int i = 0; i < 4; ++i) {
        o = at(kUsb0, {reading(kFridge, std::nullopt, 0, Failure::noResponse)});
        EXPECT_TRUE(o.alarms.empty());
        EXPECT_FALSE(carries(o, kFridge));
        o = at(kUsb1, {reading(kFreezer, -20.0, 0), reading(kFridge, 5.0, 0)});
        EXPECT_TRUE(o.moves.empty()) << "it moves once";
        EXPECT_TRUE(carries(o, kFridge));
    }
    EXPECT_EQ(sensor(kFridge)->adapter, kUsb1);
    EXPECT_EQ(sensor(kFridge)->status, "ok");
    const auto sensors = table_->sensors();
    EXPECT_EQ(std::count_if(sensors.begin(), sensors.end(), [](auto& s) { return s.rom == kFridge; }), 1);
    // Listed adapter by adapter: the first adapter's none now, then the second's in the order they came.
    std::vector<std::string> order;
    for (const auto& s : sensors) order.push_back(s.adapter.substr(8) + " " + s.rom);
    EXPECT_EQ(order,
              (std::vector<std::string>{"USB1 " + std::string(kFreezer), "USB1 " + std::string(kFridge)}));
}

TEST_F(StateTableTest, EachSensorStandsUnderAnAdapterFromTheStart) {
    struct Case {
        const char* what;
        bool oneAdapter;
        std::optional<std::string> configured;
        std::map<std::string, std::string> history;
        const char* expected;
    };
    const Case cases[] = {
        {"the only adapter", true, std::nullopt, {}, kUsb0},
        {"the configured one", false, kUsb1, {{kFridge, kUsb0}}, kUsb1},
        {"where the history last saw it", false, std::nullopt, {{kFridge, kUsb1}}, kUsb1},
        {"a port the history knows but the file no longer has",
         false,
         std::nullopt,
         {{kFridge, "/dev/ttyACM0"}},
         kUsb0},
        {"else the first", false, std::nullopt, {}, kUsb0},
    };
    for (const Case& c : cases) {
        ServiceConfig config = twoAdapters();
        if (c.oneAdapter) config.adapters.pop_back();
        config.sensors[kFridge].adapter = c.configured;
        make(config);
        table_->placeFromHistory(c.history);
        EXPECT_EQ(sensor(kFridge)->adapter, c.expected) << c.what;
    }
}

TEST_F(StateTableTest, AConfiguredSensorNoBusHasShownIsMissingUntilFoundAndAStandInPlaceIsNoMove) {
    make(twoAdapters());
    // The adapter absent at first: no count for the sensor, whose place is the first adapter for now.
    RoundOutcome o = at(kUsb0, {}, false);
    ASSERT_EQ(o.sensors.size(), 1u);
    EXPECT_EQ(o.sensors[0].adapter, kUsb0);
    EXPECT_EQ(o.sensors[0].status, thermometer::failureReason(Failure::noPort));
    EXPECT_TRUE(at(kUsb1, {reading(kFreezer, -18, 0)}).alarms.empty());  // another adapter counts nothing
    EXPECT_TRUE(at(kUsb0, {reading(kRoom, 20, 0)}).alarms.empty());
    o = at(kUsb0, {reading(kRoom, 20, 0)});
    EXPECT_EQ(kinds(o), std::vector<std::string>{"missing on " + std::string(kFridge)});
    EXPECT_EQ(o.sensors[0].status, thermometer::failureReason(Failure::noResponse));
    // Found on the second adapter: there from now on, its alarm over, and no move to log.
    o = at(kUsb1, {reading(kFridge, 4.5, 0)});
    EXPECT_TRUE(o.moves.empty());
    EXPECT_EQ(kinds(o), std::vector<std::string>{"missing off " + std::string(kFridge)});
    EXPECT_EQ(sensor(kFridge)->adapter, kUsb1);
    EXPECT_EQ(sensor(kFridge)->name, "Холодильник");
}

TEST_F(StateTableTest, ASensorsOwnDelayStandsInForTheCommonOneAndEventsCarryItsPlace) {
    ServiceConfig config = twoAdapters();
    config.alarm.delaySeconds = 300;
    config.sensors[kFridge].delaySeconds = 20;
    config.sensors[kFridge].id = "fridge";
    config.sensors[kFreezer] = {"Морозильник", -30.0, -18.0};
    make(config);
    std::vector<std::string> said;
    for (int i = 0; i < 4; ++i)
        for (const auto& line : kinds(at(kUsb0, {reading(kFridge, 9.0, 0), reading(kFreezer, -10.0, 0)})))
            said.push_back(line + " " + std::to_string(i));
    // 10 s apart: the fridge's 20 s have passed at the third round; the freezer's 300 s not at all.
    EXPECT_EQ(said, std::vector<std::string>{"high on " + std::string(kFridge) + " 2"});
    const RoundOutcome o = at(kUsb0, {reading(kFridge, 7.5, 1'798'211'081'250), reading(kFreezer, -10.0, 0)});
    ASSERT_EQ(o.alarms.size(), 1u);
    const AlarmEvent& off = o.alarms[0];
    EXPECT_EQ(off.kind, "high");
    EXPECT_FALSE(off.on);
    EXPECT_EQ(off.celsius, 7.5);
    EXPECT_EQ(off.timeMs, 1'798'211'081'250);
    EXPECT_EQ(off.adapter, kUsb0);
    EXPECT_EQ(off.id, "fridge");
    EXPECT_EQ(off.name, "Холодильник");
}

// A reload between rounds: what is kept, what is new, what goes with its alarms.
TEST_F(StateTableTest, AReloadKeepsReadingsAndAlarmsTakesNewNamesAndLimitsAndEndsWhatItTakesAway) {
    ServiceConfig config = twoAdapters();
    config.sensors[kFreezer] = {"Морозильник", std::nullopt, -18.0};
    config.sensors["28FF4A1B2C3D03D9"] = {"Подвал", std::nullopt, std::nullopt};  // never on a bus
    make(config);
    at(kUsb0, {reading(kFridge, 9.0, 0), reading(kRoom, 20.0, 0)});  // the fridge's high alarm on
    at(kUsb1, {reading(kFreezer, -20.0, 0)});
    at(kUsb1, {}, false);
    at(kUsb1, {}, false);  // the second adapter's alarm on
    ASSERT_TRUE(table_->adapters()[1].alarm);

    ServiceConfig next = config;
    next.file = "z.toml";
    next.sha256 = "abc";
    next.sensors[kFridge].name = "Камера";
    next.sensors[kFridge].high = 10.0;
    next.sensors.erase("28FF4A1B2C3D03D9");
    next.sensors[kCellarNew] = {"Погреб", 2.0, std::nullopt};
    next.adapters.pop_back();  // the second adapter goes, and the freezer, configured, stands under the first
    const auto ended = table_->reconfigure(next, 1'798'211'081'000);
    std::vector<std::string> said;
    for (const auto& e : ended)
        said.push_back(e.kind + (e.on ? " on " : " off ") + (e.rom.empty() ? e.adapter : e.rom));
    EXPECT_EQ(said, std::vector<std::string>{"adapter off /dev/ttyUSB1"});
    EXPECT_EQ(ended[0].timeMs, 1'798'211'081'000);

    ASSERT_EQ(table_->adapters().size(), 1u);
    EXPECT_EQ(table_->adapters()[0].rounds, 1u) << "the first adapter's counters go on";
    const SensorSnapshot* fridge = sensor(kFridge);
    ASSERT_NE(fridge, nullptr);
    EXPECT_EQ(fridge->name, "Камера");
    EXPECT_EQ(fridge->high, 10.0);
    EXPECT_EQ(fridge->celsius, 9.0);
    EXPECT_EQ(fridge->alarm, "high") << "kept until the next reading says otherwise";
    EXPECT_EQ(sensor("28FF4A1B2C3D03D9"), nullptr);
    ASSERT_NE(sensor(kCellarNew), nullptr);
    EXPECT_EQ(sensor(kCellarNew)->adapter, kUsb0);
    EXPECT_EQ(sensor(kFreezer)->adapter, kUsb0);
    EXPECT_EQ(sensor(kRoom)->adapter, kUsb0);
    const ConfigState state = table_->configState();
    EXPECT_EQ(state.sha256, "abc");
    EXPECT_EQ(state.readMs, 1'798'211'081'000);
    EXPECT_EQ(state.reloads, 1u);

    // The next reading is judged by the new limit: 9 °C is inside 10 by more than the hysteresis.
    EXPECT_EQ(
        kinds(at(kUsb0, {reading(kFridge, 9.0, 0), reading(kRoom, 20.0, 0), reading(kFreezer, -20.0, 0)})),
        std::vector<std::string>{"high off " + std::string(kFridge)});

    // A refused reload leaves everything, and says so until the next good one.
    table_->refuseReload(1'798'211'090'000, "z.toml:3: x: y");
    EXPECT_EQ(table_->configState().refusedMs, 1'798'211'090'000);
    EXPECT_EQ(table_->configState().sha256, "abc");
    table_->reconfigure(next, 1'798'211'095'000);
    EXPECT_FALSE(table_->configState().refusedMs);
    EXPECT_EQ(table_->configState().reloads, 2u);
}

// A start after a restart: the alarms that were on say nothing while they hold, and their end is said once.
TEST_F(StateTableTest, RestoredAlarmsSayNothingWhileTheyHoldAndTheirEndOnce) {
    ServiceConfig config = twoAdapters();
    config.sensors[kFridge].id = "cold_room";
    make(config);
    AlarmRecall recall;
    recall.sensorAlarmsOn = {{"cold_room", "high"}, {kRoom, "missing"}, {kFreezer, "warm"}};
    recall.adapterAlarmsOn = {kUsb1, "/dev/ttyACM0"};
    recall.adapterByKey = {{"cold_room", kUsb1}, {kRoom, kUsb0}};
    EXPECT_EQ(table_->restore(recall), 3u);  // the unknown kind and the adapter no longer configured go
    EXPECT_EQ(sensor(kFridge)->adapter, kUsb1) << "where the history last saw its place";
    EXPECT_EQ(sensor(kFridge)->alarm, "high");
    EXPECT_TRUE(table_->adapters()[1].alarm);
    EXPECT_FALSE(table_->adapters()[0].alarm);

    EXPECT_EQ(kinds(at(kUsb1, {reading(kFridge, 9.0, 0)})),
              std::vector<std::string>{"adapter off /dev/ttyUSB1"});
    EXPECT_TRUE(at(kUsb1, {reading(kFridge, 8.75, 0)}).alarms.empty());
    EXPECT_EQ(kinds(at(kUsb1, {reading(kFridge, 4.0, 0)})),
              std::vector<std::string>{"high off " + std::string(kFridge)});
    // The room is no configured sensor: it stands where it was last seen with its alarm, looked for by
    // address, until a bus reads it again.
    ASSERT_NE(sensor(kRoom), nullptr);
    EXPECT_EQ(sensor(kRoom)->adapter, kUsb0);
    EXPECT_EQ(sensor(kRoom)->alarm, "missing");
    const auto wanted = table_->wanted();
    EXPECT_NE(std::find(wanted.begin(), wanted.end(), rom(kRoom)), wanted.end());
    EXPECT_TRUE(at(kUsb0, {}).alarms.empty());
    EXPECT_EQ(kinds(at(kUsb0, {reading(kRoom, 20.0, 0)})),
              std::vector<std::string>{"missing off " + std::string(kRoom)});
    EXPECT_TRUE(table_->wanted().empty());
}

// A reading taken in as it comes shows at once and counts once: its round brings it again with the others,
// and the alarm changes it caused come with the round's outcome.
TEST_F(StateTableTest, AReadingTakenInAsItComesShowsAtOnceAndCountsOnceInItsRound) {
    ServiceConfig config = twoAdapters();
    config.adapters.pop_back();
    make(config);
    at(kUsb0, {reading(kFridge, 4.0, 1700), reading(kRoom, 20, 1720)});

    const thermometer::Reading hot = reading(kFridge, 9.0, 11'700);
    const auto s = table_->applyReading(kUsb0, hot);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->celsius, 9.0);
    EXPECT_EQ(s->timeMs, 11'700);
    EXPECT_EQ(s->alarm, "high");
    EXPECT_EQ(sensor(kFridge)->celsius, 9.0);  // before its round has ended
    EXPECT_EQ(table_->applyReading(kUsb0, hot)->celsius, 9.0);

    const thermometer::Reading failed = reading(kRoom, std::nullopt, 11'720, Failure::badCrc);
    (void)table_->applyReading(kUsb0, failed);
    RoundOutcome o = at(kUsb0, {hot, failed});
    EXPECT_EQ(kinds(o), std::vector<std::string>{"high on " + std::string(kFridge)});
    EXPECT_EQ(o.alarms[0].timeMs, 11'700);
    ASSERT_EQ(o.sensors.size(), 2u);
    EXPECT_EQ(o.sensors[0].celsius, 9.0);
    EXPECT_EQ(o.sensors[1].status, thermometer::failureReason(Failure::badCrc));
    const auto errors = [&](const std::string& rom, const char* reason) {
        for (const auto& e : table_->view().errors)
            if (e.sensor.rom == rom && e.reason == reason) return e.count;
        return std::uint64_t{999};
    };
    EXPECT_EQ(errors(kRoom, "bad_crc"), 1u);

    // The next round's readings are new: they count again, taken in early or not. The second round
    // without a reading is the one that raises the missing alarm (two, as configured), not the first.
    o = at(kUsb0, {reading(kFridge, 4.0, 21'700), failed});
    EXPECT_EQ(kinds(o), (std::vector<std::string>{"high off " + std::string(kFridge),
                                                  "missing on " + std::string(kRoom)}));
    EXPECT_EQ(errors(kRoom, "bad_crc"), 2u);
    EXPECT_EQ(table_->adapters()[0].rounds, 3u);
}

// A reading as it comes of a sensor standing under another adapter: a failure is not its, and nothing is
// published for it; a good one moves it, and the round says so once.
TEST_F(StateTableTest, AReadingAsItComesFromAnotherAdapterIsNothingWhenItFailedAndAMoveWhenItIsGood) {
    make(twoAdapters());
    at(kUsb0, {reading(kFridge, 4.0, 0)});
    EXPECT_FALSE(table_->applyReading(kUsb1, reading(kFridge, std::nullopt, 0, Failure::noResponse)));
    EXPECT_EQ(sensor(kFridge)->adapter, kUsb0);
    const auto moved = table_->applyReading(kUsb1, reading(kFridge, 5.0, 0));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->adapter, kUsb1);
    const RoundOutcome o = at(kUsb1, {reading(kFridge, 5.0, 0)});
    ASSERT_EQ(o.moves.size(), 1u);
    EXPECT_EQ(o.moves[0].from, kUsb0);
}

}  // namespace
}  // namespace zorvane::service
