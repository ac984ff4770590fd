// The state table and its metrics: what a round leaves for /metrics, where a failed read is an absent
// sample and a counted error, never a number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/service/round_builder.h"
#include "tests/support/scratch_dir.h"
#include "tools/service/metrics_text.h"
#include "tools/service/state_table.h"

namespace zorvane::service {
namespace {

using namespace test_rounds;
using thermometer::Failure;

ServiceConfig twoAdapters() {
    ServiceConfig c;
    c.adapters = {{"/dev/ttyUSB0", 10'000'000, 10}, {"/dev/ttyUSB1", 10'000'000, 10}};
    c.sensors[kFridge] = {"Холодильник \"Бирюса\"", 0.0, 8.0};
    c.alarm.missingAfter = 2;
    return c;
}

bool has(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(Metrics, AFailedReadDropsTheTemperatureAndCountsItsReason) {
    const ServiceConfig config = twoAdapters();
    StateTable table(config);
    table.applyRound(
        "/dev/ttyUSB0",
        round(0, 1'000'000, {reading(kFridge, 9.5, 1'000'700), reading(kRoom, 21.0625, 1'000'750)}));
    table.applyRound("/dev/ttyUSB1",
                     round(0, 1'000'000, {reading(kFreezer, -18.5, 1'000'720)}, true, 2'000'000));
    std::string text = metricsText(table.view());
    const std::string fridge =
        R"(rom="28FF4A1B2C3D003B",name="Холодильник \"Бирюса\"",adapter="/dev/ttyUSB0")";
    const std::string room = R"(rom="28FF4A1B2C3D0287",name="",adapter="/dev/ttyUSB0")";
    EXPECT_TRUE(has(text, "zorvane_temperature_celsius{" + fridge + "} 9.5")) << text;
    EXPECT_TRUE(has(text, "zorvane_temperature_celsius{" + room + "} 21.0625")) << text;
    EXPECT_TRUE(has(text, "zorvane_reading_timestamp_seconds{" + room + "} 1000.75")) << text;
    EXPECT_TRUE(has(text, "zorvane_alarm{" + fridge + ",kind=\"high\"} 1")) << text;
    EXPECT_TRUE(has(text, "zorvane_alarm{" + fridge + ",kind=\"missing\"} 0")) << text;
    EXPECT_TRUE(has(text, "zorvane_adapter_up{adapter=\"/dev/ttyUSB1\"} 1")) << text;
    EXPECT_TRUE(has(text, "zorvane_round_duration_seconds_bucket{adapter=\"/dev/ttyUSB0\",le=\"1\"} 1"))
        << text;
    EXPECT_TRUE(has(text, "zorvane_round_duration_seconds_bucket{adapter=\"/dev/ttyUSB1\",le=\"1.5\"} 0"))
        << text;
    EXPECT_TRUE(has(text, "zorvane_round_duration_seconds_bucket{adapter=\"/dev/ttyUSB1\",le=\"2.5\"} 1"))
        << text;
    EXPECT_TRUE(has(text, "zorvane_round_duration_seconds_bucket{adapter=\"/dev/ttyUSB1\",le=\"+Inf\"} 1"))
        << text;
    EXPECT_TRUE(has(text, "zorvane_round_duration_seconds_sum{adapter=\"/dev/ttyUSB1\"} 2")) << text;
    EXPECT_TRUE(has(text, "zorvane_round_duration_seconds_count{adapter=\"/dev/ttyUSB0\"} 1")) << text;
    EXPECT_EQ(text.find("zorvane_read_errors_total{"), std::string::npos);

    // The fridge fails twice (a bad CRC, then no answer); the room vanishes from the bus's list.
    table.applyRound("/dev/ttyUSB0",
                     round(1, 1'010'000, {reading(kFridge, std::nullopt, 1'010'700, Failure::badCrc)}));
    table.applyRound("/dev/ttyUSB0",
                     round(2, 1'020'000, {reading(kFridge, std::nullopt, 1'020'700, Failure::noResponse)}));
    text = metricsText(table.view());
    EXPECT_EQ(text.find("zorvane_temperature_celsius{" + fridge), std::string::npos) << text;
    EXPECT_EQ(text.find("zorvane_temperature_celsius{" + room), std::string::npos) << text;
    EXPECT_TRUE(has(
        text,
        "zorvane_temperature_celsius{rom=\"28FF4A1B2C3D0165\",name=\"\",adapter=\"/dev/ttyUSB1\"} -18.5"));
    // The last good reading's time stays: it is when the value was last known, not a value.
    EXPECT_TRUE(has(text, "zorvane_reading_timestamp_seconds{" + fridge + "} 1000.7")) << text;
    const std::string badCrc = thermometer::failureReason(Failure::badCrc);
    const std::string noResponse = thermometer::failureReason(Failure::noResponse);
    EXPECT_TRUE(has(text, "zorvane_read_errors_total{" + fridge + ",reason=\"" + badCrc + "\"} 1")) << text;
    EXPECT_TRUE(has(text, "zorvane_read_errors_total{" + fridge + ",reason=\"" + noResponse + "\"} 1"))
        << text;
    EXPECT_TRUE(has(text, "zorvane_read_errors_total{" + room + ",reason=\"" + noResponse + "\"} 2")) << text;
    EXPECT_TRUE(has(text, "zorvane_alarm{" + fridge + ",kind=\"missing\"} 1")) << text;
    EXPECT_TRUE(has(text, "zorvane_alarm{" + fridge + ",kind=\"high\"} 1")) << text;

#ifdef ZORVANE_PROMTOOL
    // Prometheus's own checker reads the text as a scrape would.
    zorvane::testing::ScratchDir scratch;
    std::ofstream(scratch.file("metrics")) << text;
    const std::string check =
        std::string(ZORVANE_PROMTOOL) + " check metrics < " + scratch.file("metrics") + " 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
#endif
    // Every sample line names a declared metric; every metric is declared once.
    for (const char* metric :
         {"zorvane_temperature_celsius", "zorvane_reading_timestamp_seconds", "zorvane_read_errors_total",
          "zorvane_alarm", "zorvane_adapter_up", "zorvane_round_duration_seconds"}) {
        const std::string type = std::string("# TYPE ") + metric + " ";
        EXPECT_NE(text.find(type), std::string::npos) << metric;
        EXPECT_EQ(text.find(type), text.rfind(type)) << metric;
    }
}

TEST(StateTable, AnAdapterGoneGivesItsSensorsNoValueAndAlarmEventsOnce) {
    const ServiceConfig config = twoAdapters();
    StateTable table(config);
    RoundOutcome o = table.applyRound("/dev/ttyUSB0", round(0, 5'000, {reading(kFridge, 4.0, 5'700)}));
    ASSERT_EQ(o.sensors.size(), 1u);
    EXPECT_EQ(o.sensors[0].name, "Холодильник \"Бирюса\"");
    EXPECT_EQ(o.sensors[0].celsius, 4.0);
    EXPECT_EQ(o.sensors[0].status, "ok");
    EXPECT_TRUE(o.alarms.empty());

    const auto gone = [&](std::uint64_t k) {
        return table.applyRound("/dev/ttyUSB0",
                                round(k, 5'000 + 10'000 * static_cast<std::int64_t>(k),
                                      {reading(kFridge, std::nullopt, 0, Failure::noPort)}, false));
    };
    o = gone(1);
    EXPECT_EQ(o.sensors[0].celsius, std::nullopt);
    EXPECT_EQ(o.sensors[0].status, thermometer::failureReason(Failure::noPort));
    EXPECT_EQ(o.sensors[0].timeMs, 15'000);  // a reading without its own time takes the round's
    EXPECT_EQ(o.sensors[0].lastGoodMs, 5'700);
    EXPECT_TRUE(o.alarms.empty());
    o = gone(2);
    ASSERT_EQ(o.alarms.size(), 1u);
    EXPECT_EQ(o.alarms[0].kind, "missing");
    EXPECT_TRUE(o.alarms[0].on);
    EXPECT_EQ(o.alarms[0].celsius, std::nullopt);
    EXPECT_EQ(o.sensors[0].alarm, "missing");
    EXPECT_TRUE(gone(3).alarms.empty());
    EXPECT_FALSE(table.adapters()[0].up);
    EXPECT_EQ(table.adapters()[0].rounds, 4u);

    o = table.applyRound("/dev/ttyUSB0", round(4, 45'000, {reading(kFridge, 3.5, 45'700)}));
    ASSERT_EQ(o.alarms.size(), 1u);
    EXPECT_FALSE(o.alarms[0].on);
    EXPECT_EQ(o.alarms[0].celsius, std::nullopt);
    EXPECT_EQ(o.sensors[0].alarm, std::nullopt);
    EXPECT_TRUE(table.adapters()[0].up);
}

// A reading taken in as it comes shows at once and counts once: its round brings it again with the others,
// and the alarm changes it caused come with the round's outcome.
TEST(StateTable, AReadingTakenInAsItComesShowsAtOnceAndCountsOnceInItsRound) {
    ServiceConfig config = twoAdapters();
    config.adapters.pop_back();
    StateTable table(config);
    (void)table.applyRound("/dev/ttyUSB0",
                           round(0, 1000, {reading(kFridge, 4.0, 1700), reading(kRoom, 20, 1720)}));

    const auto fridgeNow = [&] {
        for (const auto& s : table.sensors())
            if (s.rom == kFridge) return s;
        return SensorSnapshot{};
    };
    const thermometer::Reading hot = reading(kFridge, 9.0, 11'700);
    SensorSnapshot s = table.applyReading("/dev/ttyUSB0", hot);
    EXPECT_EQ(s.celsius, 9.0);
    EXPECT_EQ(s.timeMs, 11'700);
    EXPECT_EQ(s.alarm, "high");
    EXPECT_EQ(fridgeNow().celsius, 9.0);  // before its round has ended
    EXPECT_EQ(table.applyReading("/dev/ttyUSB0", hot).celsius, 9.0);

    const thermometer::Reading failed = reading(kRoom, std::nullopt, 11'720, Failure::badCrc);
    (void)table.applyReading("/dev/ttyUSB0", failed);
    RoundOutcome o = table.applyRound("/dev/ttyUSB0", round(1, 11'000, {hot, failed}));
    ASSERT_EQ(o.alarms.size(), 1u);
    EXPECT_EQ(o.alarms[0].kind, "high");
    EXPECT_TRUE(o.alarms[0].on);
    EXPECT_EQ(o.alarms[0].timeMs, 11'700);
    ASSERT_EQ(o.sensors.size(), 2u);
    EXPECT_EQ(o.sensors[0].celsius, 9.0);
    EXPECT_EQ(o.sensors[1].status, thermometer::failureReason(Failure::badCrc));
    const std::string metrics = metricsText(table.view());
    EXPECT_NE(metrics.find("reason=\"bad_crc\"} 1\n"), std::string::npos) << metrics;

    // The next round's readings are new: they count again, taken in early or not. The second round
    // without a reading is the one that raises the missing alarm (two, as configured), not the first.
    o = table.applyRound("/dev/ttyUSB0", round(2, 21'000, {reading(kFridge, 4.0, 21'700), failed}));
    ASSERT_EQ(o.alarms.size(), 2u);
    EXPECT_EQ(o.alarms[0].kind, "high");
    EXPECT_FALSE(o.alarms[0].on);
    EXPECT_EQ(o.alarms[1].rom, kRoom);
    EXPECT_EQ(o.alarms[1].kind, "missing");
    EXPECT_TRUE(o.alarms[1].on);
    EXPECT_NE(metricsText(table.view()).find("reason=\"bad_crc\"} 2\n"), std::string::npos);
    EXPECT_EQ(table.adapters()[0].rounds, 3u);
}

TEST(StateTable, SensorsStayAdapterByAdapterInTheBusOrder) {
    const ServiceConfig config = twoAdapters();
    StateTable table(config);
    table.applyRound("/dev/ttyUSB1", round(0, 0, {reading(kFreezer, -18.0, 1)}));
    table.applyRound("/dev/ttyUSB0", round(0, 0, {reading(kRoom, 20.0, 1), reading(kFridge, 4.0, 2)}));
    table.applyRound("/dev/ttyUSB1", round(1, 0, {reading(kFreezer, -18.0, 1), reading(kFridge, 5.0, 2)}));
    std::vector<std::string> order;
    for (const auto& s : table.sensors()) order.push_back(s.adapter.substr(8) + " " + s.rom);
    EXPECT_EQ(order,
              (std::vector<std::string>{"USB1 " + std::string(kFreezer), "USB1 " + std::string(kFridge),
                                        "USB0 " + std::string(kRoom), "USB0 " + std::string(kFridge)}));
}

TEST(StateTable, AConfiguredSensorNoBusHasShownIsMissingUntilFound) {
    for (const bool several : {false, true}) {
        ServiceConfig config = twoAdapters();
        if (!several) config.adapters.pop_back();
        StateTable table(config);
        const std::string placed = several ? "" : "/dev/ttyUSB0";
        // The adapter absent at first: its rounds have no readings at all.
        RoundOutcome o = table.applyRound("/dev/ttyUSB0", round(0, 1000, {}, false));
        ASSERT_EQ(o.sensors.size(), 1u) << several;
        EXPECT_EQ(o.sensors[0].rom, kFridge);
        EXPECT_EQ(o.sensors[0].adapter, placed);
        EXPECT_EQ(o.sensors[0].celsius, std::nullopt);
        EXPECT_EQ(o.sensors[0].status, thermometer::failureReason(Failure::noPort));
        if (several) {
            // Another adapter's rounds do not count it twice.
            EXPECT_TRUE(table.applyRound("/dev/ttyUSB1", round(0, 1000, {reading(kFreezer, -18, 1500)}))
                            .alarms.empty());
        }
        o = table.applyRound("/dev/ttyUSB0", round(1, 2000, {reading(kRoom, 20, 2500)}));
        const auto still =
            std::find_if(o.sensors.begin(), o.sensors.end(), [](auto& s) { return s.rom == kFridge; });
        ASSERT_NE(still, o.sensors.end());
        EXPECT_EQ(still->status, thermometer::failureReason(Failure::noResponse));
        ASSERT_EQ(o.alarms.size(), 1u) << several;
        EXPECT_EQ(o.alarms[0].rom, kFridge);
        EXPECT_EQ(o.alarms[0].kind, "missing");
        EXPECT_NE(
            metricsText(table.view())
                .find("name=\"Холодильник \\\"Бирюса\\\"\",adapter=\"" + placed + "\",kind=\"missing\"} 1"),
            std::string::npos)
            << metricsText(table.view());

        // Found on the second adapter (or the only one): the same sensor, its alarm over, listed once.
        const std::string at = several ? "/dev/ttyUSB1" : "/dev/ttyUSB0";
        o = table.applyRound(at, round(2, 3000, {reading(kFridge, 4.5, 3500)}));
        ASSERT_EQ(o.alarms.size(), 1u);
        EXPECT_FALSE(o.alarms[0].on);
        const auto all = table.sensors();
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto& s) { return s.rom == kFridge; }), 1);
        const auto fridge = std::find_if(all.begin(), all.end(), [](auto& s) { return s.rom == kFridge; });
        EXPECT_EQ(fridge->adapter, at);
        EXPECT_EQ(fridge->celsius, 4.5);
        EXPECT_EQ(fridge->name, "Холодильник \"Бирюса\"");
    }
}

}  // namespace
}  // namespace zorvane::service
