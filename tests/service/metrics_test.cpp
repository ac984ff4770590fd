// What the state table's rounds leave for /metrics, where a failed read is an absent sample and a counted
// error, never a number; each alarm, limit and adapter as a series of its own.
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
    c.alarm.startupGraceSeconds = 0;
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
    // Every reason of every sensor is there from the start, at 0, so increase() sees the first failure.
    for (const thermometer::Failure failure : thermometer::kFailures)
        for (const std::string& sensor : {fridge, room})
            EXPECT_TRUE(has(text, "zorvane_read_errors_total{" + sensor + ",reason=\"" +
                                      thermometer::failureReason(failure) + "\"} 0"))
                << text;
    // The limits, for alert rules that need not repeat them; none for a sensor without.
    EXPECT_TRUE(has(text, "zorvane_alarm_low_celsius{" + fridge + "} 0")) << text;
    EXPECT_TRUE(has(text, "zorvane_alarm_high_celsius{" + fridge + "} 8")) << text;
    EXPECT_EQ(text.find("zorvane_alarm_high_celsius{" + room), std::string::npos) << text;
    EXPECT_TRUE(has(text, "zorvane_last_good_timestamp_seconds{" + room + "} 1000.75")) << text;
    EXPECT_TRUE(has(text, "zorvane_adapter_alarm{adapter=\"/dev/ttyUSB0\"} 0")) << text;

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
         {"zorvane_temperature_celsius", "zorvane_reading_timestamp_seconds",
          "zorvane_last_good_timestamp_seconds", "zorvane_alarm_low_celsius", "zorvane_alarm_high_celsius",
          "zorvane_read_errors_total", "zorvane_alarm", "zorvane_adapter_up", "zorvane_adapter_alarm",
          "zorvane_round_duration_seconds"}) {
        const std::string type = std::string("# TYPE ") + metric + " ";
        EXPECT_NE(text.find(type), std::string::npos) << metric;
        EXPECT_EQ(text.find(type), text.rfind(type)) << metric;
    }
}

TEST(Metrics, AnIdIsOneMoreLabelOfItsSensorsAndItsAdaptersSeries) {
    ServiceConfig config = twoAdapters();
    config.adapters[1].id = "freezers";
    config.sensors[kFridge].id = "fridge_1";
    StateTable table(config);
    table.applyRound("/dev/ttyUSB0", round(0, 1'000'000, {reading(kFridge, 4.0, 1'000'700)}));
    const std::string text = metricsText(table.view());
    EXPECT_TRUE(has(
        text,
        R"(zorvane_temperature_celsius{rom="28FF4A1B2C3D003B",name="Холодильник \"Бирюса\"",adapter="/dev/ttyUSB0",id="fridge_1"} 4)"))
        << text;
    EXPECT_TRUE(has(text, R"(zorvane_adapter_up{adapter="/dev/ttyUSB1",id="freezers"} 0)")) << text;
    // Without one, the series are as they always were.
    EXPECT_TRUE(has(text, R"(zorvane_adapter_up{adapter="/dev/ttyUSB0"} 1)")) << text;
}

}  // namespace
}  // namespace zorvane::service
