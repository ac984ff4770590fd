// zorvaned itself against a real broker, with zorvane-sim on a pseudo-terminal as the bus: the discovery
// configs against golden JSON, the states against the simulator's temperatures, a failed read as null and
// its reason, kill -9 leaving `offline`, a broker stopped and started under it, a password file (and one
// others can read, refused), TLS, a TLS broker that is down (the CPU idle), and a huge retained message on
// Home Assistant's status topic (never held).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "common/iso_time.h"
#include "tests/service/golden_json.h"
#include "tests/service/home_assistant_schema.h"
#include "tests/service/zorvaned_child.h"
#include "tests/support/broker_child.h"
#include "tests/support/mqtt_observer.h"
#include "tests/support/sanitized_build.h"
#include "tests/support/sim_child.h"
#include "tools/service/mqtt_messages.h"

namespace zorvane::testing {
namespace {

using nlohmann::json;

// ROM codes with their CRC, as the simulator needs them.
constexpr const char* kFridge = "28FF4A1B2C3D003B";
constexpr const char* kCellar = "28FF112233440014";
const std::string kBase = "zorvane/kitchen";
const std::string kFridgeState = kBase + "/" + kFridge + "/state";
const std::string kCellarState = kBase + "/" + kCellar + "/state";
const std::string kStatus = kBase + "/status";

const std::string kSensors =
    std::string("[sensor.") + kFridge + "]\nname = \"Холодильник\"\nlow = 0.0\nhigh = 8.0\n\n";

SimChild twoSensors() {
    return SimChild({"--sensor", std::string("rom=") + kFridge + ",temp=4.5", "--sensor",
                     std::string("rom=") + kCellar + ",temp=-10.0625"});
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The golden config of the unit tests, for this test's sensor, adapter and period (1 s, so 3 s until it
// expires).
json goldenFor(const std::string& name, const std::string& port) {
    std::string text = goldenJson(name).dump();
    replaceAll(text, "28FF4A1B2C3D0001", kFridge);
    replaceAll(text, "dev_ttyusb0", service::adapterId(port));
    replaceAll(text, "/dev/ttyUSB0", port);
    auto golden = json::parse(text);
    if (golden.contains("expire_after")) golden["expire_after"] = 3;
    return golden;
}

std::string isoTimeOf(std::chrono::system_clock::time_point at) {
    return isoUtcMsText(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// The CPU time zorvaned has used, user and system, from /proc/PID/stat.
std::chrono::duration<double> cpuTimeOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The fields after the command name, which ends with the last ')': state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return std::chrono::duration<double>(ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// The most memory zorvaned has held, in KiB (VmHWM of /proc/PID/status).
long peakKibOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::optional<double> celsiusOf(const ReceivedMessage& m) {
    const auto payload = json::parse(m.payload);
    if (payload["celsius"].is_null()) return std::nullopt;
    return payload["celsius"].get<double>();
}

TEST(ZorvanedMqtt, DiscoveryStatesAndAFailedReadFromTheSimulator) {
    SimChild sim = twoSensors();
    ASSERT_TRUE(sim.ready());
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    MqttObserver observer(broker.port(), {"zorvane/#", "homeassistant/#"});
    ASSERT_TRUE(observer.waitSubscribed());
    ZorvanedChild zorvaned(sim.ptyPath(), kSensors + mqttTable(broker.port(), "kitchen"));
    ASSERT_TRUE(zorvaned.start());

    ASSERT_TRUE(observer.waitFor(kFridgeState)) << zorvaned.log();
    ASSERT_TRUE(observer.waitFor(kCellarState)) << zorvaned.log();
    EXPECT_EQ(celsiusOf(observer.on(kFridgeState)[0]), 4.5);
    EXPECT_EQ(celsiusOf(observer.on(kCellarState)[0]), -10.0625);
    EXPECT_EQ(json::parse(observer.on(kFridgeState)[0].payload)["status"], "ok");
    EXPECT_EQ(observer.on(kStatus).at(0).payload, "online");

    // The configs as the unit tests have them, once the resolution is known (the first one may go before
    // the first reading).
    const std::string port = sim.ptyPath();
    const std::string sensorPrefix = std::string("homeassistant/sensor/zorvane_") + kFridge;
    const std::string alarmPrefix = std::string("homeassistant/binary_sensor/zorvane_") + kFridge;
    const std::pair<std::string, std::string> configs[] = {
        {sensorPrefix + "/config", "sensor_config.json"},
        {alarmPrefix + "_high/config", "alarm_high_config.json"},
        {alarmPrefix + "_low/config", "alarm_low_config.json"},
        {alarmPrefix + "_missing/config", "alarm_missing_config.json"},
        {sensorPrefix + "_read_status/config", "read_status_config.json"},
        {sensorPrefix + "_read_errors/config", "read_errors_config.json"},
        {"homeassistant/binary_sensor/zorvane_kitchen_adapter_" + service::adapterId(port) + "/config",
         "adapter_config.json"},
    };
    for (const auto& [topic, golden] : configs) {
        SCOPED_TRACE(golden);
        ASSERT_TRUE(observer.waitFor(topic));
        EXPECT_EQ(json::parse(observer.on(topic).back().payload), goldenFor(golden, port));
    }
    // Every config the service sent, against Home Assistant's schema rules.
    for (const auto& m : observer.messages()) {
        if (m.topic.rfind("homeassistant/", 0) != 0 || m.payload.empty() || m.topic == "homeassistant/status")
            continue;
        SCOPED_TRACE(m.topic);
        const auto component = m.topic.find("/binary_sensor/") != std::string::npos
                                   ? HaComponent::binarySensor
                                   : HaComponent::sensor;
        EXPECT_EQ(homeAssistantProblems(component, json::parse(m.payload)), std::vector<std::string>{});
    }
    const std::string adapterStatus = "zorvane/kitchen/adapter/" + service::adapterId(port) + "/status";
    ASSERT_TRUE(observer.waitFor(adapterStatus));
    EXPECT_EQ(observer.on(adapterStatus)[0].payload, "online");
    // The unnamed sensor goes by its code, and has no limits to alarm on.
    const auto cellar = json::parse(
        observer.on(std::string("homeassistant/sensor/zorvane_") + kCellar + "/config").at(0).payload);
    EXPECT_EQ(cellar["name"], kCellar);
    EXPECT_EQ(observer.on(std::string("homeassistant/binary_sensor/zorvane_") + kCellar + "_high/config")
                  .at(0)
                  .payload,
              "");

    // A new temperature shows in a later round; an unplugged sensor is null with its reason, never a number.
    ASSERT_EQ(sim.control("set 1 6.25"), "ok");
    ASSERT_TRUE(observer.waitFor([](const ReceivedMessage& m) {
        return m.topic == kFridgeState && celsiusOf(m) == 6.25;
    })) << zorvaned.log();
    ASSERT_EQ(sim.control("unplug 2"), "ok");
    ASSERT_TRUE(observer.waitFor([](const ReceivedMessage& m) {
        return m.topic == kCellarState && !celsiusOf(m);
    })) << zorvaned.log();
    for (const auto& m : observer.on(kCellarState)) {
        const auto payload = json::parse(m.payload);
        if (payload["celsius"].is_null()) {
            EXPECT_NE(payload["status"], "ok");
            EXPECT_FALSE(payload["status"].get<std::string>().empty());
            // The last good reading stays with its time, and the failures count up.
            EXPECT_EQ(payload["last_good"], -10.0625);
            EXPECT_LT(payload["last_good_time"].get<std::string>(), payload["time"].get<std::string>());
            EXPECT_GE(payload["read_errors"], 1);
        } else {
            EXPECT_EQ(payload["status"], "ok");
            EXPECT_EQ(payload["last_good"], payload["celsius"]);
            EXPECT_EQ(payload["last_good_time"], payload["time"]);
        }
    }
    EXPECT_EQ(zorvaned.stop(), 0);
    ASSERT_TRUE(observer.waitFor(kStatus, 2));
    EXPECT_EQ(observer.on(kStatus).back().payload, "offline");
}

TEST(ZorvanedMqtt, SensorThatLeftTheConfigurationAndTheBusIsRemovedFromHomeAssistant) {
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    const std::string cellarConfig = std::string("homeassistant/sensor/zorvane_") + kCellar + "/config";
    {
        SimChild sim = twoSensors();
        ASSERT_TRUE(sim.ready());
        MqttObserver observer(broker.port(), {"homeassistant/#"});
        ASSERT_TRUE(observer.waitSubscribed());
        ZorvanedChild zorvaned(sim.ptyPath(), kSensors + mqttTable(broker.port(), "kitchen"));
        ASSERT_TRUE(zorvaned.start());
        ASSERT_TRUE(observer.waitFor(cellarConfig)) << zorvaned.log();
        EXPECT_EQ(zorvaned.stop(), 0);
    }
    // The next run: the cellar sensor is gone from the bus and was never configured.
    SimChild sim({"--sensor", std::string("rom=") + kFridge + ",temp=4.5"});
    ASSERT_TRUE(sim.ready());
    MqttObserver observer(broker.port(), {"homeassistant/#", "zorvane/#"});
    ASSERT_TRUE(observer.waitSubscribed());
    ZorvanedChild zorvaned(sim.ptyPath(), kSensors + mqttTable(broker.port(), "kitchen"));
    ASSERT_TRUE(zorvaned.start());
    ASSERT_TRUE(observer.waitFor([&](const ReceivedMessage& m) {
        return m.topic == cellarConfig && m.payload.empty();
    })) << zorvaned.log();
    EXPECT_NE(zorvaned.log().find(kCellar), std::string::npos) << zorvaned.log();

    MqttObserver fresh(broker.port(), {"homeassistant/#"});
    ASSERT_TRUE(fresh.waitFor(std::string("homeassistant/sensor/zorvane_") + kFridge + "/config"));
    EXPECT_TRUE(fresh.on(cellarConfig).empty());
    for (const char* kind : {"high", "low", "missing"})
        EXPECT_TRUE(
            fresh.on(std::string("homeassistant/binary_sensor/zorvane_") + kCellar + "_" + kind + "/config")
                .empty())
            << kind;
}

TEST(ZorvanedMqtt, KilledServiceLeavesOfflineRetained) {
    SimChild sim = twoSensors();
    ASSERT_TRUE(sim.ready());
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    MqttObserver observer(broker.port(), {kStatus});
    ASSERT_TRUE(observer.waitSubscribed());
    ZorvanedChild zorvaned(sim.ptyPath(), mqttTable(broker.port(), "kitchen"));
    ASSERT_TRUE(zorvaned.start());
    ASSERT_TRUE(observer.waitFor(kStatus)) << zorvaned.log();
    EXPECT_EQ(observer.on(kStatus)[0].payload, "online");

    zorvaned.kill9();
    ASSERT_TRUE(observer.waitFor(kStatus, 2)) << broker.log();
    EXPECT_EQ(observer.on(kStatus)[1].payload, "offline");
    MqttObserver late(broker.port(), {kStatus});
    ASSERT_TRUE(late.waitFor(kStatus));
    EXPECT_TRUE(late.messages()[0].retained);
    EXPECT_EQ(late.messages()[0].payload, "offline");
}

TEST(ZorvanedMqtt, BrokerStoppedAndStartedMidRunReadingsGoOnAndNothingFloods) {
    SimChild sim = twoSensors();
    ASSERT_TRUE(sim.ready());
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    ZorvanedChild zorvaned(sim.ptyPath(), mqttTable(broker.port(), "kitchen"));
    ASSERT_TRUE(zorvaned.start());
    {
        MqttObserver observer(broker.port(), {"zorvane/#"});
        ASSERT_TRUE(observer.waitFor(kFridgeState, 2)) << zorvaned.log();
    }

    broker.stop();
    const auto downAt = std::chrono::system_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_EQ(sim.control("set 1 7.5"), "ok");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto backAt = std::chrono::system_clock::now();
    ASSERT_TRUE(broker.start());
    MqttObserver observer(broker.port(), {"zorvane/#"});
    ASSERT_TRUE(
        observer.waitFor([](const ReceivedMessage& m) { return m.topic == kStatus && m.payload == "online"; },
                         std::chrono::seconds(60)))
        << zorvaned.log();
    ASSERT_TRUE(observer.waitFor(kFridgeState, 3)) << zorvaned.log();

    // The rounds went on while the broker was away: the history has them.
    const auto ms = [](auto at) {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
    };
    const auto rows =
        ChildProcess::run({"/usr/bin/sqlite3", zorvaned.file("history.sqlite"),
                           "SELECT count(*) FROM readings WHERE rom = '" + std::string(kFridge) +
                               "' AND time_ms BETWEEN " + ms(downAt) + " AND " + ms(backAt)});
    EXPECT_GE(std::atoi(rows.stdoutText.c_str()), 3) << rows.stdoutText << rows.stderrText;

    // Of those rounds at most the latest reaches the broker, once; no reading is sent twice.
    const auto states = observer.on(kFridgeState);
    EXPECT_EQ(celsiusOf(states[0]), 7.5);
    std::set<std::string> times;
    int fromTheOutage = 0;
    for (const auto& m : states) {
        const std::string time = json::parse(m.payload)["time"];
        EXPECT_TRUE(times.insert(time).second) << time;
        if (time < isoTimeOf(backAt)) ++fromTheOutage;
    }
    EXPECT_LE(fromTheOutage, 1);
    EXPECT_NE(zorvaned.log().find("потеряно"), std::string::npos) << zorvaned.log();
}

TEST(ZorvanedMqtt, PasswordFileLogsInAndOneOthersCanReadIsRefused) {
    SimChild sim = twoSensors();
    ASSERT_TRUE(sim.ready());
    BrokerChild broker({"zorvane", "correct horse", false});
    ASSERT_TRUE(broker.running());
    MqttObserver observer(broker.port(), {kStatus}, {"zorvane", "correct horse", ""});
    ASSERT_TRUE(observer.waitSubscribed());

    ZorvanedChild zorvaned(sim.ptyPath(), "");
    const std::string password = zorvaned.file("mqtt-password");
    std::ofstream(password) << "correct horse\n";
    ::chmod(password.c_str(), 0600);
    std::ofstream(zorvaned.configPath(), std::ios::app) << mqttTable(
        broker.port(), "kitchen", "username = \"zorvane\"\npassword_file = \"" + password + "\"\n");
    EXPECT_EQ(zorvaned.run({"--check"}).exitCode, 0);
    ASSERT_TRUE(zorvaned.start());
    ASSERT_TRUE(observer.waitFor(kStatus)) << zorvaned.log();
    EXPECT_EQ(observer.on(kStatus)[0].payload, "online");
    EXPECT_EQ(zorvaned.stop(), 0);
    EXPECT_EQ(zorvaned.log().find("correct horse"), std::string::npos);  // the password is never logged

    ::chmod(password.c_str(), 0644);
    const auto checked = zorvaned.run({"--check"});
    EXPECT_EQ(checked.exitCode, 2);
    EXPECT_NE(checked.stderrText.find(password), std::string::npos) << checked.stderrText;
    EXPECT_NE(checked.stderrText.find("password_file"), std::string::npos) << checked.stderrText;
    EXPECT_NE(checked.stderrText.find("0644"), std::string::npos) << checked.stderrText;
    ASSERT_TRUE(zorvaned.start());
    EXPECT_EQ(zorvaned.waitExit(), 2);
}

TEST(ZorvanedMqtt, TlsWithATestCa) {
    SimChild sim = twoSensors();
    ASSERT_TRUE(sim.ready());
    BrokerChild broker({"", "", true});
    ASSERT_TRUE(broker.running());
    MqttObserver observer(broker.port(), {"zorvane/#"}, {"", "", broker.caPath()});
    ASSERT_TRUE(observer.waitSubscribed());
    ZorvanedChild zorvaned(sim.ptyPath(),
                           mqttTable(broker.port(), "kitchen", "tls_ca = \"" + broker.caPath() + "\"\n"));
    ASSERT_TRUE(zorvaned.start());
    ASSERT_TRUE(observer.waitFor(kFridgeState)) << zorvaned.log() << broker.log();
    EXPECT_EQ(celsiusOf(observer.on(kFridgeState)[0]), 4.5);
}

TEST(ZorvanedMqtt, TlsBrokerDownLeavesTheCpuIdleAndTheLogNamesTheRefusal) {
    SimChild sim = twoSensors();
    ASSERT_TRUE(sim.ready());
    BrokerChild broker({"", "", true});
    ASSERT_TRUE(broker.running());
    broker.stop();
    ZorvanedChild zorvaned(sim.ptyPath(),
                           mqttTable(broker.port(), "kitchen", "tls_ca = \"" + broker.caPath() + "\"\n"));
    ASSERT_TRUE(zorvaned.start());
    ASSERT_TRUE(waitUntil([&] { return zorvaned.log().find("Connection refused") != std::string::npos; }))
        << zorvaned.log();
    const auto before = cpuTimeOf(zorvaned.pid());
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const double share = (cpuTimeOf(zorvaned.pid()) - before).count() /
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    std::printf("zorvaned's CPU with tls_ca and the broker down: %.2f %%\n", share * 100);
    RecordProperty("cpu_percent", std::to_string(share * 100));
    // A spinning connection thread takes a whole CPU; the bus loop and the retries take a few percent.
    EXPECT_LT(share, 0.30);
    EXPECT_EQ(countOf(zorvaned.log(), "нет связи с брокером"), 1u) << zorvaned.log();
    EXPECT_EQ(zorvaned.stop(), 0);
}

TEST(ZorvanedMqtt, AHugeRetainedMessageOnHomeAssistantsStatusIsNeverHeld) {
    SimChild sim = twoSensors();
    ASSERT_TRUE(sim.ready());
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    constexpr long kHugeKib = 40 * 1024;
    const std::string huge = broker.dir() + "/huge";
    std::ofstream(huge) << std::string(static_cast<std::size_t>(kHugeKib) * 1024, 'x');
    ASSERT_EQ(ChildProcess::run({"/usr/bin/mosquitto_pub", "-p", std::to_string(broker.port()), "-r", "-t",
                                 "homeassistant/status", "-f", huge})
                  .exitCode,
              0);
    MqttObserver observer(broker.port(), {"zorvane/#", "homeassistant/sensor/#"});
    ASSERT_TRUE(observer.waitSubscribed());
    ZorvanedChild zorvaned(sim.ptyPath(), kSensors + mqttTable(broker.port(), "kitchen"));
    ASSERT_TRUE(zorvaned.start());
    ASSERT_TRUE(observer.waitFor(kFridgeState, 2)) << zorvaned.log();
    EXPECT_EQ(observer.on(kStatus).at(0).payload, "online");
    EXPECT_FALSE(observer.on(std::string("homeassistant/sensor/zorvane_") + kFridge + "/config").empty());

    const long peak = peakKibOf(zorvaned.pid());
    std::printf("zorvaned's peak RSS with a %ld MiB retained message on homeassistant/status: %.1f MiB\n",
                kHugeKib / 1024, static_cast<double>(peak) / 1024);
    RecordProperty("peak_rss_kib", std::to_string(peak));
    EXPECT_GT(peak, 0);
    // Held once, the message alone would take its size. The sanitizer's runtime adds its own: 12 MiB in all
    // here becomes some 42 MiB there, still far below the 82 MiB of the message held beside it.
    EXPECT_LT(peak, kHugeKib + (kSanitizedBuild ? 24 * 1024 : 0));
    // The broker kept it from the subscription without ending the connection.
    EXPECT_EQ(countOf(zorvaned.log(), "соединение с брокером"), 1u) << zorvaned.log();
    EXPECT_EQ(zorvaned.stop(), 0);
}

}  // namespace
}  // namespace zorvane::testing
