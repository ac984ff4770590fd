// The publisher against a real broker (Debian's mosquitto, started per test on a loopback port): what goes
// out at connect and after each round, a broker restarted under it, Home Assistant restarting, a sensor gone
// from an earlier run, and the log-in and TLS the configuration asks for.
#include "tools/service/mqtt_publisher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/service/golden_json.h"
#include "tests/support/broker_child.h"
#include "tests/support/mqtt_observer.h"
#include "zorvane_version.h"

namespace zorvane::service {
namespace {

using nlohmann::json;
using testing::BrokerChild;
using testing::MqttObserver;

constexpr const char* kFridge = "28FF4A1B2C3D0001";
constexpr const char* kCellar = "28FF112233440014";
const std::string kState = std::string("zorvane/kitchen/") + kFridge + "/state";
const std::string kSensorConfig = std::string("homeassistant/sensor/zorvane_") + kFridge + "/config";

SensorSnapshot snapshot(const std::string& rom, std::optional<double> celsius, std::int64_t timeMs) {
    SensorSnapshot s;
    s.rom = rom;
    if (rom == kFridge) {
        s.name = "Холодильник";
        s.low = 0.0;
        s.high = 8.0;
    }
    s.adapter = "/dev/ttyUSB0";
    s.celsius = celsius;
    s.status = celsius ? "ok" : "no_response";
    s.timeMs = timeMs;
    if (celsius) {
        s.lastGoodCelsius = celsius;
        s.lastGoodMs = timeMs;
    }
    s.resolutionBits = 12;
    return s;
}

class Log {
  public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            text_ += line + "\n";
        };
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

MqttPublisherOptions optionsFor(const BrokerChild& broker, Log& log,
                                std::vector<std::string> configured = {kFridge}) {
    MqttPublisherOptions o;
    o.config.port = broker.port();
    o.config.baseTopic = "zorvane/kitchen";
    o.config.clientId = "zorvaned-kitchen-" + std::to_string(broker.port());
    o.version = zorvane::kVersion;
    o.supportUrl = zorvane::kHomepage;
    o.adapters = {{"/dev/ttyUSB0", 10}};
    o.configuredKeys = std::move(configured);
    o.log = log.sink();
    return o;
}

std::vector<std::string> topicsOf(const std::vector<testing::ReceivedMessage>& messages) {
    std::vector<std::string> topics;
    for (const auto& m : messages) topics.push_back(m.topic);
    return topics;
}

TEST(MqttPublisher, ConnectSendsConfigsThenOnlineThenEachRoundsStateAndStopLeavesOffline) {
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    MqttObserver observer(broker.port(), {"zorvane/#", "homeassistant/#"});
    ASSERT_TRUE(observer.waitSubscribed());
    Log log;
    {
        // The round comes before the broker has accepted the connection, as after a reconnect: the
        // connection sends what it knows.
        broker.pause();
        MqttPublisher publisher(optionsFor(broker, log));
        publisher.offerRound("/dev/ttyUSB0", true, {snapshot(kFridge, 21.5, 1798211081250)});
        broker.resume();
        // The alarm state is the last message of the first round's.
        ASSERT_TRUE(observer.waitFor("zorvane/kitchen/28FF4A1B2C3D0001/alarm")) << log.text();

        const auto first = observer.messages();
        // The configs, then availability (the service's, the adapter's), then the state: Home Assistant knows
        // the entity before its value.
        const std::vector<std::string> order = {
            "homeassistant/binary_sensor/zorvane_kitchen_adapter_dev_ttyusb0/config",
            kSensorConfig,
            "homeassistant/binary_sensor/zorvane_28FF4A1B2C3D0001_high/config",
            "homeassistant/binary_sensor/zorvane_28FF4A1B2C3D0001_low/config",
            "homeassistant/binary_sensor/zorvane_28FF4A1B2C3D0001_missing/config",
            "homeassistant/sensor/zorvane_28FF4A1B2C3D0001_read_status/config",
            "homeassistant/sensor/zorvane_28FF4A1B2C3D0001_read_errors/config",
            "zorvane/kitchen/status",
            "zorvane/kitchen/adapter/dev_ttyusb0/status",
            kState,
            "zorvane/kitchen/28FF4A1B2C3D0001/alarm"};
        ASSERT_EQ(topicsOf(first), order);
        EXPECT_EQ(json::parse(first[0].payload), testing::goldenJson("adapter_config.json"));
        EXPECT_EQ(json::parse(first[1].payload), testing::goldenJson("sensor_config.json"));
        EXPECT_EQ(json::parse(first[2].payload), testing::goldenJson("alarm_high_config.json"));
        EXPECT_EQ(json::parse(first[5].payload), testing::goldenJson("read_status_config.json"));
        EXPECT_EQ(first[7].payload, "online");
        EXPECT_EQ(first[8].payload, "online");
        EXPECT_EQ(first[9].payload,
                  R"({"celsius":21.5,"status":"ok","time":"2026-12-25T15:04:41.250Z","last_good":21.5,)"
                  R"("last_good_time":"2026-12-25T15:04:41.250Z","read_errors":0})");
        EXPECT_EQ(first[10].payload, R"({"alarm":null})");

        // Later rounds: the state only; the alarm state and the adapter's when they change.
        auto failed = snapshot(kFridge, std::nullopt, 1798211091250);
        failed.lastGoodCelsius = 21.5;
        failed.lastGoodMs = 1798211081250;
        failed.readErrors = 1;
        publisher.offerRound("/dev/ttyUSB0", true, {failed});
        ASSERT_TRUE(observer.waitFor(kState, 2));
        EXPECT_EQ(
            observer.on(kState)[1].payload,
            R"({"celsius":null,"status":"no_response","time":"2026-12-25T15:04:51.250Z","last_good":21.5,)"
            R"("last_good_time":"2026-12-25T15:04:41.250Z","read_errors":1})");
        auto hot = snapshot(kFridge, 9.0, 1798211101250);
        hot.alarm = "high";
        publisher.offerRound("/dev/ttyUSB0", true, {hot});
        ASSERT_TRUE(observer.waitFor("zorvane/kitchen/28FF4A1B2C3D0001/alarm", 2));
        EXPECT_EQ(observer.on("zorvane/kitchen/28FF4A1B2C3D0001/alarm")[1].payload, R"({"alarm":"high"})");
        publisher.offerRound("/dev/ttyUSB0", false, {});
        ASSERT_TRUE(observer.waitFor("zorvane/kitchen/adapter/dev_ttyusb0/status", 2));
        EXPECT_EQ(observer.on("zorvane/kitchen/adapter/dev_ttyusb0/status")[1].payload, "offline");
        EXPECT_EQ(observer.on(kSensorConfig).size(), 1u);
    }
    ASSERT_TRUE(observer.waitFor("zorvane/kitchen/status", 2));
    EXPECT_EQ(observer.on("zorvane/kitchen/status")[1].payload, "offline");
    MqttObserver late(broker.port(), {"zorvane/kitchen/status", "zorvane/kitchen/adapter/#"});
    ASSERT_TRUE(late.waitFor("zorvane/kitchen/status"));
    ASSERT_TRUE(late.waitFor("zorvane/kitchen/adapter/dev_ttyusb0/status"));
    for (const auto& m : late.messages()) {
        EXPECT_TRUE(m.retained) << m.topic;
        EXPECT_EQ(m.payload, "offline") << m.topic;
    }
}

TEST(MqttPublisher, ConfiguredSensorNotFoundYetExpiresAfterTheLongestPeriodUntilItsAdapterShowsIt) {
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    MqttObserver observer(broker.port(), {"homeassistant/sensor/#", "zorvane/#"});
    ASSERT_TRUE(observer.waitSubscribed());
    Log log;
    auto options = optionsFor(broker, log);
    options.adapters = {{"/dev/ttyUSB0", 10}, {"/dev/ttyUSB1", 60}};
    MqttPublisher publisher(options);
    auto unseen = snapshot(kFridge, std::nullopt, 1798211081250);
    unseen.adapter = "";  // listed from the configuration; no bus has shown it
    publisher.offerRound("/dev/ttyUSB0", true, {unseen});
    ASSERT_TRUE(observer.waitFor(kSensorConfig));
    EXPECT_EQ(json::parse(observer.on(kSensorConfig)[0].payload)["expire_after"], 180);

    publisher.offerRound("/dev/ttyUSB0", true, {snapshot(kFridge, 3.0, 1798211091250)});
    ASSERT_TRUE(observer.waitFor(kSensorConfig, 2));
    EXPECT_EQ(json::parse(observer.on(kSensorConfig)[1].payload)["expire_after"], 30);
    // A later round on the same adapter sends no config, which would come before its state.
    publisher.offerRound("/dev/ttyUSB0", true, {snapshot(kFridge, 3.5, 1798211101250)});
    ASSERT_TRUE(observer.waitFor(
        [](const auto& m) { return m.topic == kState && m.payload.find("3.5") != std::string::npos; }));
    EXPECT_EQ(observer.on(kSensorConfig).size(), 2u);
}

TEST(MqttPublisher, BrokerRestartedMidRunGetsEachSensorsLatestStateOnceAndNoBacklog) {
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    Log log;
    MqttPublisher publisher(optionsFor(broker, log));
    std::int64_t t = 1798211081250;
    auto round = [&](double fridge, double cellar) {
        t += 1000;
        publisher.offerRound("/dev/ttyUSB0", true,
                             {snapshot(kFridge, fridge, t), snapshot(kCellar, cellar, t)});
    };
    {
        MqttObserver observer(broker.port(), {"zorvane/#"});
        ASSERT_TRUE(observer.waitSubscribed());
        round(4.0, 12.0);
        ASSERT_TRUE(observer.waitFor(kState)) << log.text();
    }

    broker.stop();
    for (int k = 0; k < 40; ++k) round(4.0 + k / 16.0, 12.0);  // forty rounds while the broker is away
    ASSERT_TRUE(broker.start());
    MqttObserver observer(broker.port(), {"zorvane/#", "homeassistant/#"});
    ASSERT_TRUE(observer.waitSubscribed());
    ASSERT_TRUE(observer.waitFor("zorvane/kitchen/status")) << log.text();
    ASSERT_TRUE(observer.waitFor(kState));
    ASSERT_TRUE(observer.waitFor(std::string("zorvane/kitchen/") + kCellar + "/state"));

    // One state per sensor, the latest; one set of configs.
    const auto states = observer.on(kState);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_DOUBLE_EQ(json::parse(states[0].payload)["celsius"].get<double>(), 4.0 + 39 / 16.0);
    EXPECT_EQ(observer.on(std::string("zorvane/kitchen/") + kCellar + "/state").size(), 1u);
    EXPECT_EQ(observer.on(kSensorConfig).size(), 1u);
    EXPECT_EQ(observer.on("zorvane/kitchen/status").back().payload, "online");

    round(5.0, 12.0);  // and publishing goes on
    ASSERT_TRUE(observer.waitFor(kState, 2));
    EXPECT_EQ(json::parse(observer.on(kState)[1].payload)["celsius"], 5.0);
    EXPECT_NE(log.text().find("потеряно"), std::string::npos) << log.text();
}

// A state goes as soon as its reading is offered, before its round ends; the round then sends only the
// states of the sensors it did not read, so each sensor still gets one message a round. Readings offered
// while the broker is away leave only the latest of each, sent once when it is back.
TEST(MqttPublisher, EachStateGoesWhenItsReadingIsOfferedAndItsRoundSendsNoSecond) {
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    Log log;
    MqttPublisher publisher(optionsFor(broker, log, {kFridge, kCellar}));
    const std::string cellarState = std::string("zorvane/kitchen/") + kCellar + "/state";
    std::int64_t t = 1798211081250;
    {
        MqttObserver observer(broker.port(), {"zorvane/#"});
        ASSERT_TRUE(observer.waitSubscribed());
        const auto fridge = snapshot(kFridge, 4.0, t + 700);
        publisher.offerReading(fridge);
        ASSERT_TRUE(observer.waitFor(kState)) << log.text();
        EXPECT_TRUE(observer.on(cellarState).empty());  // not read yet
        // The cellar's read failed: its round says so, once.
        publisher.offerRound("/dev/ttyUSB0", true, {fridge, snapshot(kCellar, std::nullopt, t)});
        ASSERT_TRUE(observer.waitFor(cellarState));
        for (int k = 1; k <= 3; ++k) {
            t += 10'000;
            const auto a = snapshot(kFridge, 4.0 + k, t + 700), b = snapshot(kCellar, 12.0 + k, t + 720);
            publisher.offerReading(a);
            publisher.offerReading(b);
            ASSERT_TRUE(observer.waitFor(cellarState, 1 + k)) << log.text();
            publisher.offerRound("/dev/ttyUSB0", true, {a, b});
        }
        // A last reading after the rounds: anything their ends had sent is in before it.
        publisher.offerReading(snapshot(kFridge, 9.0, t + 10'700));
        ASSERT_TRUE(observer.waitFor(kState, 5));
        EXPECT_EQ(observer.on(kState).size(), 5u);
        EXPECT_EQ(observer.on(cellarState).size(), 4u);
        EXPECT_EQ(json::parse(observer.on(kState)[3].payload)["celsius"], 7.0);
        EXPECT_EQ(json::parse(observer.on(cellarState)[3].payload)["celsius"], 15.0);
    }

    broker.stop();
    for (int k = 0; k < 20; ++k) {
        t += 10'000;
        publisher.offerReading(snapshot(kFridge, 2.0 + k / 16.0, t + 700));
        publisher.offerReading(snapshot(kCellar, 11.0, t + 720));
        publisher.offerRound("/dev/ttyUSB0", true,
                             {snapshot(kFridge, 2.0 + k / 16.0, t + 700), snapshot(kCellar, 11.0, t + 720)});
    }
    ASSERT_TRUE(broker.start());
    MqttObserver observer(broker.port(), {"zorvane/#"});
    ASSERT_TRUE(observer.waitSubscribed());
    ASSERT_TRUE(observer.waitFor(kState)) << log.text();
    ASSERT_TRUE(observer.waitFor(cellarState));
    publisher.offerReading(snapshot(kFridge, 3.0, t + 10'700));
    ASSERT_TRUE(observer.waitFor(kState, 2));
    const auto states = observer.on(kState);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_DOUBLE_EQ(json::parse(states[0].payload)["celsius"].get<double>(), 2.0 + 19 / 16.0);
    EXPECT_EQ(observer.on(cellarState).size(), 1u);
}

TEST(MqttPublisher, HomeAssistantOnlineGetsTheConfigsAgainButAnOldRetainedOneDoesNot) {
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    const auto announce = [&](bool retained) {
        std::vector<std::string> args = {
            "/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t",
            "homeassistant/status",   "-m", "online"};
        if (retained) args.push_back("-r");
        return testing::ChildProcess::run(args).exitCode;
    };
    ASSERT_EQ(announce(true), 0);  // kept by the broker from some earlier start of Home Assistant
    MqttObserver observer(broker.port(), {"homeassistant/sensor/#", "zorvane/#"});
    ASSERT_TRUE(observer.waitSubscribed());
    Log log;
    MqttPublisher publisher(optionsFor(broker, log));
    publisher.offerRound("/dev/ttyUSB0", true, {snapshot(kFridge, 3.0, 1798211081250)});
    ASSERT_TRUE(observer.waitFor(kState));
    ASSERT_EQ(announce(false), 0);
    ASSERT_TRUE(observer.waitFor(kSensorConfig, 2));
    EXPECT_EQ(observer.on(kSensorConfig)[1].payload, observer.on(kSensorConfig)[0].payload);
    publisher.offerRound("/dev/ttyUSB0", true, {snapshot(kFridge, 3.5, 1798211091250)});
    ASSERT_TRUE(observer.waitFor(kState, 2));
    EXPECT_EQ(observer.on(kSensorConfig).size(), 2u);
}

TEST(MqttPublisher, ABirthMessageLongerThanOnlineOrOfflineIsIgnoredAndLoggedOnce) {
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    const std::string junk = broker.dir() + "/junk";
    std::ofstream(junk) << std::string(1000, 'x');
    const auto announce = [&](bool retained, const std::vector<std::string>& payload) {
        std::vector<std::string> args = {"/usr/bin/mosquitto_pub",      "-h", "127.0.0.1",           "-p",
                                         std::to_string(broker.port()), "-t", "homeassistant/status"};
        args.insert(args.end(), payload.begin(), payload.end());
        if (retained) args.push_back("-r");
        return testing::ChildProcess::run(args).exitCode;
    };
    ASSERT_EQ(announce(true, {"-f", junk}), 0);
    MqttObserver observer(broker.port(), {"homeassistant/sensor/#", "zorvane/#"});
    ASSERT_TRUE(observer.waitSubscribed());
    Log log;
    MqttPublisher publisher(optionsFor(broker, log));
    publisher.offerRound("/dev/ttyUSB0", true, {snapshot(kFridge, 3.0, 1798211081250)});
    ASSERT_TRUE(observer.waitFor(kState));
    ASSERT_EQ(announce(false, {"-f", junk}), 0);
    ASSERT_EQ(announce(false, {"-f", junk}), 0);
    // Home Assistant's own `online` still brings the configs again, once the junk is behind it.
    ASSERT_EQ(announce(false, {"-m", "online"}), 0);
    ASSERT_TRUE(observer.waitFor(kSensorConfig, 2)) << log.text();
    EXPECT_EQ(observer.on(kSensorConfig).size(), 2u);

    const std::string line =
        "на homeassistant/status пришло 1000 байт вместо online или offline: не принято, о следующих таких в "
        "журнале не будет";
    const std::string text = log.text();
    const auto first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

TEST(MqttPublisher, SensorAndAdapterGoneHaveTheirConfigsClearedFirstThenTheTopicsTheyListenedTo) {
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    Log log;
    const std::string cellarConfig = std::string("homeassistant/sensor/zorvane_") + kCellar + "/config";
    const std::string adapterConfig =
        "homeassistant/binary_sensor/zorvane_kitchen_adapter_dev_ttyusb1/config";
    {
        MqttObserver observer(broker.port(), {"homeassistant/#", "zorvane/#"});
        ASSERT_TRUE(observer.waitSubscribed());
        auto options = optionsFor(broker, log, {kFridge, kCellar});
        options.adapters = {{"/dev/ttyUSB0", 10}, {"/dev/ttyUSB1", 10}};
        MqttPublisher earlier(options);
        auto cellar = snapshot(kCellar, 11.0, 1798211081250);
        cellar.alarm = "missing";
        earlier.offerRound("/dev/ttyUSB0", true, {snapshot(kFridge, 3.0, 1798211081250), cellar});
        earlier.offerRound("/dev/ttyUSB1", true, {});
        ASSERT_TRUE(observer.waitFor(cellarConfig));
        ASSERT_TRUE(observer.waitFor("zorvane/kitchen/adapter/dev_ttyusb1/status"));
        ASSERT_TRUE(observer.waitFor(std::string("zorvane/kitchen/") + kCellar + "/alarm"));
    }
    // Another host's sensor under the same prefix is not ours to clear.
    testing::ChildProcess::run({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                                std::to_string(broker.port()), "-r", "-t",
                                "homeassistant/sensor/zorvane_28AA000000000099/config", "-m",
                                R"({"state_topic":"zorvane/cellar/28AA000000000099/state",)"
                                R"("device":{"identifiers":["zorvane_cellar"]}})"});

    // The next run: the cellar sensor is neither configured nor on the bus, the second adapter is gone.
    const std::string cellarAlarm = std::string("zorvane/kitchen/") + kCellar + "/alarm";
    const std::string adapterStatus = "zorvane/kitchen/adapter/dev_ttyusb1/status";
    MqttObserver observer(broker.port(), {"homeassistant/#", "zorvane/#"});
    ASSERT_TRUE(observer.waitSubscribed());
    MqttPublisher later(optionsFor(broker, log, {kFridge}));
    // Nothing goes before a round has shown the bus: the cellar sensor might still be on it.
    later.offerRound("/dev/ttyUSB0", false, {});
    later.offerRound("/dev/ttyUSB0", true, {snapshot(kFridge, 3.0, 1798211091250)});
    const auto emptied = [&](const std::string& topic) {
        for (const auto& m : observer.messages())
            if (m.topic == topic && m.payload.empty() && !m.retained) return std::optional(m.at);
        return std::optional<std::chrono::system_clock::time_point>();
    };
    ASSERT_TRUE(testing::waitUntil([&] { return emptied(cellarAlarm) && emptied(adapterStatus); }))
        << log.text();

    // Every config of the departed first, each before the topics its entity listened to.
    std::vector<std::string> configs = {adapterConfig, cellarConfig};
    for (const char* kind : {"_missing", "_read_status", "_read_errors"})
        configs.push_back(std::string("homeassistant/") +
                          (kind == std::string("_missing") ? "binary_sensor" : "sensor") + "/zorvane_" +
                          kCellar + kind + "/config");
    for (const auto& config : configs) {
        SCOPED_TRACE(config);
        const auto configGone = emptied(config);
        ASSERT_TRUE(configGone);
        for (const auto& topic : {cellarAlarm, adapterStatus})
            EXPECT_GE(*emptied(topic) - *configGone, std::chrono::milliseconds(500)) << topic;
    }

    MqttObserver fresh(broker.port(), {"homeassistant/#", "zorvane/#"});
    ASSERT_TRUE(fresh.waitFor(kSensorConfig));
    ASSERT_TRUE(fresh.waitFor("homeassistant/sensor/zorvane_28AA000000000099/config"));
    for (const auto& topic : {cellarConfig, adapterConfig, cellarAlarm, adapterStatus})
        EXPECT_TRUE(fresh.on(topic).empty()) << topic;  // the broker keeps nothing for them
    EXPECT_FALSE(fresh.on("homeassistant/binary_sensor/zorvane_kitchen_adapter_dev_ttyusb0/config").empty());
    EXPECT_NE(log.text().find(kCellar), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("адаптера dev_ttyusb1"), std::string::npos) << log.text();
}

// A sensor given an `id` is kept under its place from then on: its code's entities are taken away (the
// log says why), its place's come, and the next probe under the same `id` keeps them.
TEST(MqttPublisher, ASensorGivenAnIdMovesToItsPlacesEntitiesAndAnotherProbeKeepsThem) {
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    Log log;
    const std::string placeConfig = "homeassistant/sensor/zorvane_fridge_1/config";
    {
        MqttObserver observer(broker.port(), {"homeassistant/#"});
        ASSERT_TRUE(observer.waitSubscribed());
        MqttPublisher earlier(optionsFor(broker, log, {kFridge}));
        earlier.offerRound("/dev/ttyUSB0", true, {snapshot(kFridge, 3.0, 1798211081250)});
        ASSERT_TRUE(observer.waitFor(kSensorConfig));
    }
    const auto placed = [&](const char* rom, MqttPublisher& publisher, std::int64_t timeMs) {
        auto s = snapshot(kFridge, 3.5, timeMs);
        s.rom = rom;
        s.id = "fridge_1";
        publisher.offerRound("/dev/ttyUSB0", true, {s});
    };
    for (const char* rom : {kFridge, "28FF4A1B2C3D0099"}) {
        SCOPED_TRACE(rom);
        MqttObserver observer(broker.port(), {"homeassistant/#", "zorvane/#"});
        ASSERT_TRUE(observer.waitSubscribed());
        auto options = optionsFor(broker, log, {"fridge_1"});
        options.placeOf = {{rom, "fridge_1"}};
        MqttPublisher later(options);
        placed(rom, later, 1798211091250);
        ASSERT_TRUE(observer.waitFor([&](const testing::ReceivedMessage& m) {
            return m.topic == "zorvane/kitchen/fridge_1/state" && json::parse(m.payload)["rom"] == rom;
        }));
        ASSERT_TRUE(observer.waitFor(placeConfig));
        if (rom == std::string(kFridge)) {
            // The code's entities go, and the log says the sensor is under its place now.
            ASSERT_TRUE(observer.waitFor([&](const testing::ReceivedMessage& m) {
                return m.topic == kSensorConfig && m.payload.empty() && !m.retained;
            })) << log.text();
            EXPECT_NE(log.text().find(std::string("датчик ") + kFridge + " теперь под местом fridge_1"),
                      std::string::npos)
                << log.text();
        }
        for (const auto& m : observer.on(placeConfig)) EXPECT_FALSE(m.payload.empty());
    }
    EXPECT_EQ(log.text().find("нет ни в настройке"), std::string::npos) << log.text();
    MqttObserver fresh(broker.port(), {"homeassistant/#"});
    ASSERT_TRUE(fresh.waitFor(placeConfig));
    EXPECT_TRUE(fresh.on(kSensorConfig).empty());
}

TEST(MqttPublisher, EmptyDiscoveryPrefixSendsStatesAndNoConfigs) {
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    MqttObserver observer(broker.port(), {"#"});
    ASSERT_TRUE(observer.waitSubscribed());
    Log log;
    auto options = optionsFor(broker, log);
    options.config.discoveryPrefix = "";
    MqttPublisher publisher(options);
    publisher.offerRound("/dev/ttyUSB0", true, {snapshot(kFridge, 3.0, 1798211081250)});
    ASSERT_TRUE(observer.waitFor(kState));
    for (const auto& m : observer.messages()) EXPECT_EQ(m.topic.rfind("zorvane/kitchen/", 0), 0u) << m.topic;
}

TEST(MqttPublisher, LogsInWithThePasswordAndIsRefusedWithAWrongOne) {
    BrokerChild broker({"zorvane", "correct horse", false});
    ASSERT_TRUE(broker.running());
    MqttObserver observer(broker.port(), {"zorvane/#"}, {"zorvane", "correct horse", ""});
    ASSERT_TRUE(observer.waitSubscribed());
    Log log;
    auto options = optionsFor(broker, log);
    options.config.username = "zorvane";
    options.config.password = "wrong";
    {
        MqttPublisher refused(options);
        ASSERT_TRUE(testing::waitUntil([&] { return log.text().find("отказал") != std::string::npos; }))
            << log.text();
    }
    EXPECT_TRUE(observer.on("zorvane/kitchen/status").empty());

    options.config.password = "correct horse";
    MqttPublisher publisher(options);
    ASSERT_TRUE(observer.waitFor("zorvane/kitchen/status")) << log.text();
    EXPECT_EQ(observer.on("zorvane/kitchen/status")[0].payload, "online");
}

TEST(MqttPublisher, TlsWithTheConfiguredCa) {
    BrokerChild broker({"", "", true});
    ASSERT_TRUE(broker.running());
    MqttObserver observer(broker.port(), {"zorvane/#"}, {"", "", broker.caPath()});
    ASSERT_TRUE(observer.waitSubscribed());
    Log log;
    auto options = optionsFor(broker, log);
    options.config.tlsCa = broker.caPath();
    MqttPublisher publisher(options);
    publisher.offerRound("/dev/ttyUSB0", true, {snapshot(kFridge, 2.0, 1798211081250)});
    ASSERT_TRUE(observer.waitFor(kState)) << log.text() << broker.log();
    EXPECT_EQ(json::parse(observer.on(kState)[0].payload)["celsius"], 2.0);
}

}  // namespace
}  // namespace zorvane::service
