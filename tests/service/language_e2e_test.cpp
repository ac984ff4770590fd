// zorvaned's language, on zorvane-sim and a real broker: under an English locale, or with
// `[service] language = "en"`, its log, its /metrics HELP lines and its Home Assistant entities' names are
// English; under no locale, or with "ru" over an English locale, they are today's Russian, byte for byte.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/service/zorvaned_child.h"
#include "tests/support/broker_child.h"
#include "tests/support/mqtt_observer.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_child.h"

namespace zorvane::testing {
namespace {

using nlohmann::json;

constexpr const char* kFridge = "28FF4A1B2C3D003B";  // with its CRC, as the simulator needs it
const std::string kBase = "zorvane/kitchen";
const std::string kAlarmTopic = kBase + "/" + kFridge + "/alarm";
const std::string kState = kBase + "/" + kFridge + "/state";
const std::string kHighConfig =
    std::string("homeassistant/binary_sensor/zorvane_") + kFridge + "_high/config";
const std::string kMissingConfig =
    std::string("homeassistant/binary_sensor/zorvane_") + kFridge + "_missing/config";
// The sensor's name is Latin, so that nothing Cyrillic in an English log can come from the configuration.
const std::string kSensors =
    std::string("[sensor.") + kFridge + "]\nname = \"Fridge\"\nlow = 0.0\nhigh = 3.0\n\n";

const std::regex kCyrillic("[\xD0-\xD3][\x80-\xBF]");

bool hasCyrillic(const std::string& text) {
    return std::regex_search(text, kCyrillic);
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

struct LanguageCase {
    const char* what;
    std::vector<std::string> environment;  // besides none of LANGUAGE, LC_ALL, LC_MESSAGES and LANG
    const char* setting;                   // [service] language, or none
    bool english;
};

void PrintTo(const LanguageCase& c, std::ostream* out) {
    *out << c.what;
}

// What one run of zorvaned logged, served and published, once its high alarm is on.
struct Said {
    std::string log;
    std::string metrics;
    std::string highName;
    std::string missingName;
    int brokerPort = 0;
};

// The environment as the test gives it to zorvaned: none of the variables of the language but `given`.
std::vector<std::string> environmentPrefix(const std::vector<std::string>& given) {
    std::vector<std::string> prefix = {"/usr/bin/env", "-u",          "LANGUAGE", "-u",  "LC_ALL",
                                       "-u",           "LC_MESSAGES", "-u",       "LANG"};
    prefix.insert(prefix.end(), given.begin(), given.end());
    return prefix;
}

Said runZorvaned(const LanguageCase& c) {
    Said said;
    SimChild sim({"--sensor", std::string("rom=") + kFridge + ",temp=4.5"});
    EXPECT_TRUE(sim.ready());
    BrokerChild broker;
    EXPECT_TRUE(broker.running());
    said.brokerPort = broker.port();
    MqttObserver observer(broker.port(), {"zorvane/#", "homeassistant/#"});
    EXPECT_TRUE(observer.waitSubscribed());
    std::string tables = kSensors;
    if (c.setting) tables += std::string("[service]\nlanguage = \"") + c.setting + "\"\n\n";
    ZorvanedChild zorvaned(sim.ptyPath(), tables + mqttTable(broker.port(), "kitchen"));
    EXPECT_TRUE(zorvaned.start({}, environmentPrefix(c.environment)));

    EXPECT_TRUE(observer.waitFor([](const ReceivedMessage& m) {
        return m.topic == kAlarmTopic && json::parse(m.payload)["alarm"] == "high";
    })) << zorvaned.log();
    EXPECT_TRUE(observer.waitFor(kMissingConfig)) << zorvaned.log();
    // A sensor that stops answering brings the thermometer layer's texts into the log too.
    EXPECT_EQ(sim.control("unplug 1"), "ok");
    EXPECT_TRUE(observer.waitFor([](const ReceivedMessage& m) {
        return m.topic == kState && json::parse(m.payload)["celsius"].is_null();
    })) << zorvaned.log();
    if (!observer.on(kHighConfig).empty())
        said.highName = json::parse(observer.on(kHighConfig)[0].payload).value("name", "");
    if (!observer.on(kMissingConfig).empty())
        said.missingName = json::parse(observer.on(kMissingConfig)[0].payload).value("name", "");
    httplib::Client client("127.0.0.1", zorvaned.httpPort());
    if (const auto got = client.Get("/metrics"); got && got->status == 200) said.metrics = got->body;
    EXPECT_EQ(zorvaned.stop(), 0);
    said.log = zorvaned.log();
    return said;
}

// What a run says, in its language: lines of its log, a HELP line of /metrics, its alarm entities' names.
struct Texts {
    std::vector<std::string> logLines;
    std::string temperatureHelp;
    std::string highName;
    std::string missingName;
};

Texts textsIn(bool english, int brokerPort) {
    const std::string broker = "127.0.0.1:" + std::to_string(brokerPort);
    if (english)
        return {{"zorvaned: MQTT: connected to the broker " + broker + "\n",
                 std::string("zorvaned: alarm high (above the upper limit) on: sensor ") + kFridge +
                     " 'Fridge', 4.5 °C\n",
                 "zorvaned: stopped, history closed\n"},
                "# HELP zorvane_temperature_celsius The last round's temperature, °C; no value when the read "
                "failed.",
                "Fridge: above limit",
                "Fridge: no readings"};
    return {
        {"zorvaned: MQTT: соединение с брокером " + broker + "\n",
         std::string("zorvaned: тревога high (выше верхнего порога) включена: датчик ") + kFridge +
             " «Fridge», 4.5 °C\n",
         "zorvaned: остановлен, история закрыта\n"},
        "# HELP zorvane_temperature_celsius Температура последнего опроса, °C; нет значения, если чтение не "
        "удалось.",
        "Fridge: выше предела",
        "Fridge: нет показаний"};
}

class ZorvanedLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(ZorvanedLanguage, LogMetricsAndEntityNamesFollowIt) {
    const LanguageCase& c = GetParam();
    const Said said = runZorvaned(c);
    const Texts texts = textsIn(c.english, said.brokerPort);
    for (const auto& line : texts.logLines)
        EXPECT_NE(said.log.find(line), std::string::npos) << line << said.log;
    const auto help = linesStarting(said.metrics, "# HELP ");
    ASSERT_FALSE(help.empty()) << said.metrics;
    EXPECT_EQ(help.front(), texts.temperatureHelp);
    EXPECT_EQ(said.highName, texts.highName);
    EXPECT_EQ(said.missingName, texts.missingName);
    // Not one text of another language: the sensor's name is Latin, and so is every path and address.
    if (c.english) {
        EXPECT_FALSE(hasCyrillic(said.log)) << said.log;
        for (const auto& line : help) EXPECT_FALSE(hasCyrillic(line)) << line;
    } else {
        for (const auto& line : help) EXPECT_TRUE(hasCyrillic(line)) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ZorvanedLanguage,
    ::testing::Values(LanguageCase{"no locale", {}, nullptr, false},
                      LanguageCase{"an English locale", {"LANG=en_US.UTF-8"}, nullptr, true},
                      LanguageCase{"the file's English", {}, "en", true},
                      LanguageCase{
                          "the file's Russian over an English locale", {"LANG=en_US.UTF-8"}, "ru", false}),
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

// A file the service refuses is refused in the environment's language: its own is not known yet.
TEST(ZorvanedLanguageOfRefusals, ABadFileIsRefusedInTheEnvironmentsLanguage) {
    const ScratchDir dir;
    struct Refusal {
        std::string file;  // written to the configuration; none: a directory in its place
        std::string russian;
        std::string english;
    };
    const std::string adapter = "[[adapter]]\nport = \"/dev/null\"\n";
    const Refusal refusals[] = {
        {adapter, ":1: adapter[1].period: не указан период опроса в секундах",
         ":1: adapter[1].period: the polling period in seconds is not given"},
        {adapter + "period = 1\n[service]\nlanguage = \"en\"\n[mqtt]\nport = 0\n",
         ":7: mqtt.port: должно быть целым числом от 1 до 65535",
         ":7: mqtt.port: must be an integer from 1 to 65535"},
        {"", ": не обычный файл, а каталог: конфигурация читается только из обычного файла",
         ": not a regular file but a directory: the configuration is read only from a regular file"},
    };
    int n = 0;
    for (const Refusal& refusal : refusals) {
        const std::string path = dir.file("zorvaned" + std::to_string(++n) + ".toml");
        if (refusal.file.empty())
            std::filesystem::create_directory(path);
        else
            std::ofstream(path) << refusal.file;
        for (const bool english : {false, true}) {
            SCOPED_TRACE(refusal.russian);
            auto argv = environmentPrefix(english ? std::vector<std::string>{"LANG=en_US.UTF-8"}
                                                  : std::vector<std::string>{});
            argv.insert(argv.end(), {ZORVANED_PROGRAM, "--config", path});
            const auto done = ChildProcess::run(argv);
            EXPECT_EQ(done.exitCode, 2);
            EXPECT_EQ(done.stderrText,
                      "zorvaned: " + path + (english ? refusal.english : refusal.russian) + "\n");
        }
    }
}

}  // namespace
}  // namespace zorvane::testing
