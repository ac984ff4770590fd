// zorvaned's configuration: the example file reads as written, defaults fill what is left out, and every
// bad file is refused with its line and the key's full name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/scratch_dir.h"
#include "tools/service/config_check.h"
#include "tools/service/config_loader.h"
#include "tools/service/toml_bounds.h"

namespace zorvane::service {
namespace {

// A raw string, so the TOML quotes need no escaping. The values vary the accepted forms: whole and
// fractional periods, a lower-case sensor code, an integer where a temperature is expected, a
// bracketed IPv6 address and an empty command argument.
constexpr const char* kExample = R"([[adapter]]
port = "/dev/ttyUSB0"
period = 10

[[adapter]]
port = "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"
period = 2.5
id = "freezers"

[sensor.28ff4a1b2c3d003b]
name = "Холодильник"
low = 0.0
high = 8
delay = 600
adapter = "/dev/ttyUSB0"
id = "fridge_1"

[http]
listen = "[::1]:9800"

[history]
path = "/var/lib/zorvane/history.sqlite"
retention_days = 30
minute_retention_days = 400
hour_retention_days = 3650

[alarm]
missing_after = 5
hysteresis = 0.25
delay = 90
startup_grace = 120.5
command = ["/usr/local/bin/notify", "fridge", ""]
)";

TEST(Config, ReadsEveryKeyOfTheExample) {
    const auto result = parseConfig(kExample, "z.toml");
    ASSERT_TRUE(std::holds_alternative<ServiceConfig>(result)) << std::get<ConfigError>(result).text();
    const auto& c = std::get<ServiceConfig>(result);
    ASSERT_EQ(c.adapters.size(), 2u);
    EXPECT_EQ(c.adapters[0].port, "/dev/ttyUSB0");
    EXPECT_EQ(c.adapters[0].periodUs, 10'000'000u);
    EXPECT_EQ(c.adapters[1].periodUs, 2'500'000u);
    EXPECT_EQ(c.adapters[0].id, std::nullopt);
    EXPECT_EQ(c.adapters[1].id, "freezers");
    const SensorConfig* fridge = c.sensor("28FF4A1B2C3D003B");  // stored as zorvane-cli prints it
    ASSERT_NE(fridge, nullptr);
    EXPECT_EQ(fridge->name, "Холодильник");
    EXPECT_EQ(fridge->low, 0.0);
    EXPECT_EQ(fridge->high, 8.0);
    EXPECT_EQ(fridge->delaySeconds, 600.0);
    EXPECT_EQ(fridge->adapter, "/dev/ttyUSB0");
    EXPECT_EQ(fridge->id, "fridge_1");
    EXPECT_EQ(c.http.host, "::1");
    EXPECT_EQ(c.http.port, 9800);
    EXPECT_EQ(c.history.retentionDays, 30);
    EXPECT_EQ(c.history.minuteRetentionDays, 400);
    EXPECT_EQ(c.history.hourRetentionDays, 3650);
    EXPECT_EQ(c.alarm.missingAfter, 5);
    EXPECT_EQ(c.alarm.hysteresis, 0.25);
    EXPECT_EQ(c.alarm.delaySeconds, 90.0);
    EXPECT_EQ(c.alarm.startupGraceSeconds, 120.5);
    EXPECT_EQ(c.alarm.command, (std::vector<std::string>{"/usr/local/bin/notify", "fridge", ""}));
}

TEST(Config, LeftOutTablesTakeTheirDefaultsAndHttpStaysOnLoopback) {
    const auto result = parseConfig("[[adapter]]\nport = \"/dev/ttyACM0\"\nperiod = 1\n", "z.toml");
    ASSERT_TRUE(std::holds_alternative<ServiceConfig>(result)) << std::get<ConfigError>(result).text();
    const auto& c = std::get<ServiceConfig>(result);
    EXPECT_EQ(c.http.host, "127.0.0.1");
    EXPECT_EQ(c.http.port, 9726);
    EXPECT_EQ(c.history.path, "/var/lib/zorvane/history.sqlite");
    EXPECT_EQ(c.history.retentionDays, 90);
    EXPECT_EQ(c.history.minuteRetentionDays, 365);
    EXPECT_EQ(c.history.hourRetentionDays, 0);  // for ever
    EXPECT_EQ(c.alarm.missingAfter, 3);
    EXPECT_EQ(c.alarm.hysteresis, 0.5);
    EXPECT_EQ(c.alarm.delaySeconds, 0.0);          // on at once
    EXPECT_EQ(c.alarm.startupGraceSeconds, 60.0);  // no missing alarm in the first minute
    EXPECT_TRUE(c.alarm.command.empty());
    EXPECT_TRUE(c.sensors.empty());
}

TEST(Config, TheServiceLanguageIsRussianOrEnglish) {
    const std::string adapter = "[[adapter]]\nport = \"/dev/ttyACM0\"\nperiod = 1\n";
    for (const char* language : {"ru", "en"}) {
        const auto result = parseConfig(adapter + "[service]\nlanguage = \"" + language + "\"\n", "z.toml");
        ASSERT_TRUE(std::holds_alternative<ServiceConfig>(result)) << std::get<ConfigError>(result).text();
        EXPECT_EQ(std::get<ServiceConfig>(result).language, language);
    }
    const auto unset = parseConfig(adapter, "z.toml");
    EXPECT_FALSE(std::get<ServiceConfig>(unset).language.has_value());
    const auto other = parseConfig(adapter + "[service]\nlanguage = \"de\"\n", "z.toml");
    ASSERT_TRUE(std::holds_alternative<ConfigError>(other));
    EXPECT_EQ(std::get<ConfigError>(other).text(), "z.toml:5: service.language: ожидается \"ru\" или \"en\"");
}

// A band wider than the hysteresis, a sensor's adapter in a table further down, by another name of its
// device.
TEST(Config, ASensorsAdapterMayComeLaterAndIsTakenAsItsTableNamesIt) {
    testing::ScratchDir dir;
    ASSERT_EQ(::symlink("/dev/null", dir.file("by-id").c_str()), 0);
    const auto result = parseConfig(
        "[sensor.28FF4A1B2C3D003B]\nlow = 9\nhigh = 10\nadapter = \"/dev/null\"\n"
        "[alarm]\nhysteresis = 0.9\n[[adapter]]\nport = \"" +
            dir.file("by-id") + "\"\nperiod = 1\n",
        "z.toml");
    ASSERT_TRUE(std::holds_alternative<ServiceConfig>(result)) << std::get<ConfigError>(result).text();
    EXPECT_EQ(std::get<ServiceConfig>(result).sensor("28FF4A1B2C3D003B")->adapter, dir.file("by-id"));
}

TEST(Config, APublicUrlAndADisplayPrecisionAreTakenAsWritten) {
    const std::string adapter = "[[adapter]]\nport = \"/dev/ttyACM0\"\nperiod = 1\n";
    for (const char* url : {"http://zorvane.lan:9726/", "https://ZORVANE.example.org/page?x=1#top",
                            "HTTP://[::1]:8080", "http://192.168.1.5"}) {
        const auto result = parseConfig(adapter + "[http]\npublic_url = \"" + url + "\"\n", "z.toml");
        ASSERT_TRUE(std::holds_alternative<ServiceConfig>(result))
            << url << std::get<ConfigError>(result).text();
        EXPECT_EQ(std::get<ServiceConfig>(result).http.publicUrl, url);
    }
    EXPECT_FALSE(std::get<ServiceConfig>(parseConfig(adapter, "z.toml")).http.publicUrl.has_value());
    const auto precise = parseConfig(
        adapter + "[sensor.28FF4A1B2C3D003B]\ndisplay_precision = 0\n[sensor.28FF112233440014]\n", "z.toml");
    ASSERT_TRUE(std::holds_alternative<ServiceConfig>(precise)) << std::get<ConfigError>(precise).text();
    EXPECT_EQ(std::get<ServiceConfig>(precise).sensor("28FF4A1B2C3D003B")->displayPrecision, 0);
    EXPECT_FALSE(std::get<ServiceConfig>(precise).sensor("28FF112233440014")->displayPrecision.has_value());
}

// The version in force is the file's SHA-256, as sha256sum prints it.
TEST(Config, AFileReadGivesTheDigestOfItsBytes) {
    testing::ScratchDir dir;
    std::ofstream(dir.file("z.toml")) << "[[adapter]]\nport = \"/dev/ttyACM0\"\nperiod = 1\n";
    const auto loaded = loadConfig(dir.file("z.toml"));
    ASSERT_TRUE(std::holds_alternative<ServiceConfig>(loaded)) << std::get<ConfigError>(loaded).text();
    EXPECT_EQ(std::get<ServiceConfig>(loaded).sha256,
              "1cc49966a6c876f750e0bc33d25a85999bf6662f6f3622c6223058717cd6e4d2");
}

TEST(Config, SensorsKeepTheOrderOfTheFileNotOfTheirCodes) {
    const auto result = parseConfig(
        "[[adapter]]\nport = \"/dev/ttyACM0\"\nperiod = 1\n"
        "[sensor.28FF112233440014]\nname = \"b\"\n"
        "[sensor.2800000A1B2C0002]\nname = \"c\"\n"
        "[sensor.28FF4A1B2C3D003B]\nname = \"a\"\n",
        "z.toml");
    ASSERT_TRUE(std::holds_alternative<ServiceConfig>(result)) << std::get<ConfigError>(result).text();
    const auto& c = std::get<ServiceConfig>(result);
    ASSERT_EQ(c.sensors.size(), 3u);
    EXPECT_EQ(c.sensor("28FF112233440014")->order, 0u);
    EXPECT_EQ(c.sensor("2800000A1B2C0002")->order, 1u);
    EXPECT_EQ(c.sensor("28FF4A1B2C3D003B")->order, 2u);
}

TEST(Config, RefusesABadFileNamingItsLineAndKey) {
    const std::string adapter = "[[adapter]]\nport = \"/dev/ttyUSB0\"\nperiod = 10\n";
    struct Case {
        std::string text;
        int line;
        const char* key;
        const char* messageHas;
    } cases[] = {
        {"", 0, "adapter", "[[adapter]]"},
        {"[[adapter]]\nport = \"/dev/ttyUSB0\"\n", 1, "adapter[1].period", "период"},
        {"[[adapter]]\nperiod = 10\n", 1, "adapter[1].port", "порт"},
        {"[[adapter]]\nport = \"/dev/ttyUSB0\"\nperiod = 0.5\n", 3, "adapter[1].period", "от 1 до 86400"},
        {"[[adapter]]\nport = \"/dev/ttyUSB0\"\nperiod = \"10\"\n", 3, "adapter[1].period", "число"},
        {"[[adapter]]\nport = 7\nperiod = 10\n", 2, "adapter[1].port", "строка"},
        {adapter + "[[adapter]]\nport = \"/dev/ttyUSB0\"\nperiod = 5\n", 5, "adapter[2].port", "уже назван"},
        {adapter + "[[adapter]]\nport = \"/dev//ttyUSB0\"\nperiod = 5\n", 5, "adapter[2].port",
         "«/dev//ttyUSB0» — то же устройство, что и «/dev/ttyUSB0» в adapter[1]"},
        {adapter + "[[adapter]]\nport = \"/dev/serial/../ttyUSB0\"\nperiod = 5\n", 5, "adapter[2].port",
         "то же устройство"},
        {"[[adapter]]\nport = \"COM1\"\nperiod = 1\n[[adapter]]\nport = \"/dev/ttyS0\"\nperiod = 1\n", 5,
         "adapter[2].port", "то же устройство"},
        {"[[adapter]]\nport = \"/dev/ttyUSB0\u200F\"\nperiod = 1\n", 2, "adapter[1].port", "U+200F"},
        {adapter + "perod = 10\n", 4, "adapter[1].perod", "неизвестный ключ"},
        {"adapter = \"/dev/ttyUSB0\"\n", 1, "adapter", "массив таблиц"},
        {adapter + "[mqqt]\nhost = \"x\"\n", 4, "mqqt", "неизвестный ключ"},
        {adapter + "[sensor.28FF4A1B2C3D0001]\nname = \"x\"\n", 4, "sensor.28FF4A1B2C3D0001",
         "28FF4A1B2C3D003B"},
        {adapter + "[sensor.10FF4A1B2C3D00DE]\nname = \"x\"\n", 4, "sensor.10FF4A1B2C3D00DE", "не термометр"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nname = \"\"\n", 5, "sensor.28FF4A1B2C3D003B.name", "пустая"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nname = \"Холодильник\u202Eкинвичоп\"\n", 5,
         "sensor.28FF4A1B2C3D003B.name",
         "управляющий символ направления текста U+202E меняет порядок букв на странице и в журнале"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nname = \"\\u2067x\"\n", 5, "sensor.28FF4A1B2C3D003B.name",
         "U+2067"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nlow = 8\nhigh = 8\n", 6, "sensor.28FF4A1B2C3D003B.high",
         "больше"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nhigh = nan\n", 5, "sensor.28FF4A1B2C3D003B.high", "конечное"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nhihg = 8\n", 5, "sensor.28FF4A1B2C3D003B.hihg", "неизвестный"},
        {adapter + "[sensor]\n28FF4A1B2C3D003B = {}\n28ff4a1b2c3d003b = {}\n", 6, "sensor.28ff4a1b2c3d003b",
         "уже"},
        {adapter + "[http]\nlisten = \"localhost:9726\"\n", 5, "http.listen", "не IP-адрес"},
        {adapter + "[http]\nlisten = \"127.0.0.1:0\"\n", 5, "http.listen", "от 1 до 65535"},
        {adapter + "[http]\nlisten = \"127.0.0.1\"\n", 5, "http.listen", "адрес и порт"},
        {adapter + "[http]\npublic_url = \"zorvane.lan:9726\"\n", 5, "http.public_url",
         "http:// или https://"},
        {adapter + "[http]\npublic_url = \"ftp://zorvane.lan/\"\n", 5, "http.public_url", "http://"},
        {adapter + "[http]\npublic_url = \"http://\"\n", 5, "http.public_url", "нет имени"},
        {adapter + "[http]\npublic_url = \"http://:9726/\"\n", 5, "http.public_url", "нет имени"},
        {adapter + "[http]\npublic_url = \"http://zorvane.lan:99999/\"\n", 5, "http.public_url", "порт"},
        {adapter + "[http]\npublic_url = \"http://zorvane.lan:port/\"\n", 5, "http.public_url", "порт"},
        {adapter + "[http]\npublic_url = \"http://[::1/\"\n", 5, "http.public_url", "«]»"},
        {adapter + "[http]\npublic_url = \"http://zorvane lan/\"\n", 5, "http.public_url", "пробел"},
        {adapter + "[http]\npublic_url = \"https://admin:secret@zorvane.lan/\"\n", 5, "http.public_url",
         "имя и пароль"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\ndisplay_precision = 5\n", 5,
         "sensor.28FF4A1B2C3D003B.display_precision", "от 0 до 4"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\ndisplay_precision = 1.5\n", 5,
         "sensor.28FF4A1B2C3D003B.display_precision", "целое"},
        {adapter + "[history]\nretention_days = 0\n", 5, "history.retention_days", "от 1"},
        {adapter + "[history]\nretention_days = 1.5\n", 5, "history.retention_days", "целое"},
        {adapter + "[history]\npath = \"history.sqlite\"\n", 5, "history.path", "абсолютный"},
        {adapter + "[history]\npath = \"/\"\n", 5, "history.path", "к файлу базы в каталоге"},
        {adapter + "[history]\npath = \"/var/lib/zorvane/\"\n", 5, "history.path", "к файлу базы"},
        {adapter + "[history]\npath = \"/var/lib/zorvane/..\"\n", 5, "history.path", "к файлу базы"},
        {adapter + "[history]\nretention_days = 30\nminute_retention_days = 7\n", 6,
         "history.minute_retention_days", "не меньше строк"},
        {adapter + "[history]\nhour_retention_days = 100\n", 5, "history.hour_retention_days",
         "не меньше поминутных"},
        {adapter + "[history]\nhour_retention_days = -1\n", 5, "history.hour_retention_days", "от 0"},
        {adapter + "[alarm]\nmissing_after = 0\n", 5, "alarm.missing_after", "от 1"},
        {adapter + "[alarm]\nhysteresis = -0.5\n", 5, "alarm.hysteresis", "от 0 до 100"},
        {adapter + "[alarm]\ncommand = \"/bin/notify fridge\"\n", 5, "alarm.command", "массив строк"},
        {adapter + "[alarm]\ncommand = []\n", 5, "alarm.command", "массив строк"},
        {adapter + "[alarm]\ncommand = [\"notify\", \"fridge\"]\n", 5, "alarm.command", "абсолютным путём"},
        {adapter + "[alarm]\ncommand = [\"/bin/notify\", 3]\n", 5, "alarm.command[2]", "строка"},
        {adapter + "[alarm]\ndelay = -1\n", 5, "alarm.delay", "от 0 до 86400"},
        {adapter + "[alarm]\nstartup_grace = 86401\n", 5, "alarm.startup_grace", "от 0 до 86400"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\ndelay = \"5m\"\n", 5, "sensor.28FF4A1B2C3D003B.delay",
         "число"},
        // A hysteresis as wide as the band: at 11 °C both alarms would be on, and at 8 °C "high" still.
        {adapter + "[sensor.28FF4A1B2C3D003B]\nlow = 9\nhigh = 10\n[alarm]\nhysteresis = 5\n", 6,
         "sensor.28FF4A1B2C3D003B.high",
         "гистерезис 5 °C (alarm.hysteresis) не меньше промежутка от low до high (1 °C)"},
        {adapter + "[alarm]\nhysteresis = 1\n[sensor.28FF4A1B2C3D003B]\nlow = 9\nhigh = 10\n", 8,
         "sensor.28FF4A1B2C3D003B.high", "не меньше промежутка"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nadapter = \"/dev/ttyUSB1\"\n", 5,
         "sensor.28FF4A1B2C3D003B.adapter", "порт «/dev/ttyUSB1» не назван ни в одной таблице [[adapter]]"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nid = \"морозильник\"\n", 5, "sensor.28FF4A1B2C3D003B.id",
         "латинских букв, цифр и знака _"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nid = \"a/b\"\n", 5, "sensor.28FF4A1B2C3D003B.id", "знака _"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nid = \"\"\n", 5, "sensor.28FF4A1B2C3D003B.id",
         "пустая строка"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nid = \"28ff4a1b2c3d0165\"\n", 5, "sensor.28FF4A1B2C3D003B.id",
         "это код датчика"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nid = \"" + std::string(65, 'a') + "\"\n", 5,
         "sensor.28FF4A1B2C3D003B.id", "не длиннее 64"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nid = \"f\"\n[sensor.28FF4A1B2C3D0165]\nid = \"f\"\n", 7,
         "sensor.28FF4A1B2C3D0165.id", "место «f» уже дано датчику 28FF4A1B2C3D003B"},
        {adapter + "id = \"a\"\n[[adapter]]\nport = \"/dev/ttyUSB1\"\nperiod = 5\nid = \"a\"\n", 8,
         "adapter[2].id", "имя «a» уже дано адаптеру /dev/ttyUSB0"},
        {adapter + "[mqtt]\nhost = \"127.0.0.1\"\nprot = 1883\n", 6, "mqtt.prot", "неизвестный ключ"},
        {adapter + "[http\nlisten = 1\n", 4, "", "синтаксиса TOML"},
        {adapter + "period = 11\n", 4, "", "синтаксиса TOML"},
    };
    for (const auto& c : cases) {
        const auto result = parseConfig(c.text, "/etc/zorvane/zorvaned.toml");
        ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << c.text;
        const ConfigError& e = std::get<ConfigError>(result);
        EXPECT_EQ(e.file, "/etc/zorvane/zorvaned.toml");
        EXPECT_EQ(e.line, c.line) << c.text << e.text();
        EXPECT_EQ(e.key, c.key) << c.text << e.text();
        EXPECT_NE(e.message.find(c.messageHas), std::string::npos) << c.text << e.text();
        std::string prefix = "/etc/zorvane/zorvaned.toml";
        if (c.line) prefix.append(":").append(std::to_string(c.line));
        prefix += ": ";
        EXPECT_EQ(e.text().rfind(prefix, 0), 0u) << e.text();
    }
}

// Two names of one device, by a link or as the same node, are one adapter; two devices are two.
TEST(Config, TwoNamesOfOneDeviceAreRefusedAndTwoDevicesTaken) {
    testing::ScratchDir dir;
    ASSERT_EQ(::symlink("/dev/null", dir.file("by-id").c_str()), 0);
    const auto twoAdapters = [](const std::string& a, const std::string& b) {
        return "[[adapter]]\nport = \"" + a + "\"\nperiod = 1\n[[adapter]]\nport = \"" + b +
               "\"\nperiod = 1\n";
    };
    const auto same = parseConfig(twoAdapters("/dev/null", dir.file("by-id")), "z.toml");
    ASSERT_TRUE(std::holds_alternative<ConfigError>(same));
    EXPECT_EQ(std::get<ConfigError>(same).text(),
              "z.toml:5: adapter[2].port: порт «" + dir.file("by-id") +
                  "» — то же устройство, что и «/dev/null» в adapter[1]: один адаптер опрашивается одной "
                  "таблицей [[adapter]]");
    const auto two = parseConfig(twoAdapters("/dev/null", "/dev/zero"), "z.toml");
    EXPECT_TRUE(std::holds_alternative<ServiceConfig>(two)) << std::get<ConfigError>(two).text();
    const auto unplugged = parseConfig(twoAdapters(dir.file("usb0"), dir.file("usb1")), "z.toml");
    EXPECT_TRUE(std::holds_alternative<ServiceConfig>(unplugged)) << std::get<ConfigError>(unplugged).text();
}

// What --check finds of the system beyond the file, for the user it runs as: a history the service could
// not make or write and an alarm command it could not run. (Permissions as another user: config_e2e_test.)
TEST(Config, TheRunTimeCheckFindsAHistoryAndACommandTheServiceCouldNotUse) {
    testing::ScratchDir dir;
    const auto path = [&](const char* name) { return dir.file(name); };
    std::filesystem::create_directory(path("history"));
    std::ofstream(path("file")).close();
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::ofstream(path("notify")) << "#!/bin/sh\n";
    ::chmod(path("notify").c_str(), 0755);
    std::ofstream(path("text")) << "#!/bin/sh\n";
    ::chmod(path("text").c_str(), 0644);  // no one may run it, root neither
    const struct {
        std::string history;
        std::string command;  // empty: none
        std::string error;    // empty: it passes
    } cases[] = {
        {path("history/history.sqlite"), path("notify"), ""},
        {path("history/history.sqlite"), "", ""},
        {path("state/history.sqlite"), "", ""},  // the state directory: systemd makes it
        {path("history"), "",
         "history.path: " + path("history") + " — каталог: нужен путь к файлу базы в каталоге"},
        {path("fifo"), "", "history.path: " + path("fifo") + " — FIFO (именованный канал), а не файл базы"},
        {path("absent/deeper/history.sqlite"), "", ""},  // the service makes both
        {path("state/deeper/history.sqlite"), "", ""},
        {path("file/history.sqlite"), "", "history.path: " + path("file") + " — не каталог"},
        {path("file/deeper/history.sqlite"), "", "history.path: " + path("file") + " — не каталог"},
        {path("history/h.sqlite"), path("absent"),
         "alarm.command: программа " + path("absent") + " не запускается: нет такого файла"},
        {path("history/h.sqlite"), path("history"),
         "alarm.command: программа " + path("history") + " — каталог, а не программа"},
        {path("history/h.sqlite"), path("text"),
         "alarm.command: программа " + path("text") + " не запускается: нет прав на запуск"},
    };
    for (const auto& c : cases) {
        ServiceConfig config;
        config.file = "z.toml";
        config.history.path = c.history;
        if (!c.command.empty()) config.alarm.command = {c.command};
        const auto fault = checkRunTime(config, path("state"));
        if (c.error.empty()) {
            EXPECT_FALSE(fault) << fault->text();
            continue;
        }
        ASSERT_TRUE(fault) << c.history << " " << c.command;
        EXPECT_EQ(fault->text(), "z.toml: " + c.error);
    }
    // A check makes nothing.
    EXPECT_FALSE(std::filesystem::exists(path("history/history.sqlite")));
    EXPECT_FALSE(std::filesystem::exists(path("absent")));
}

// A file that is no configuration is refused with its reason before anything is read from it: a FIFO is
// never waited on, a device never opened, a large file read no further than the limit.
TEST(Config, AFileThatIsNoConfigurationIsRefusedWithItsReason) {
    testing::ScratchDir dir;
    const std::string good = dir.file("good.toml");
    std::ofstream(good) << "[[adapter]]\nport = \"/dev/ttyUSB0\"\nperiod = 10\n";
    ASSERT_EQ(::symlink(good.c_str(), dir.file("link.toml").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("b.toml").c_str(), dir.file("a.toml").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("a.toml").c_str(), dir.file("b.toml").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo.toml").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.toml"));
    // 100 MB that take no disk: the reader stops at its limit.
    std::ofstream(dir.file("large.toml")).close();
    std::filesystem::resize_file(dir.file("large.toml"), 100'000'000);
    const std::string notRegular = ": конфигурация читается только из обычного файла";
    const struct {
        std::string path;
        std::string message;  // empty: accepted
    } cases[] = {
        {dir.file("link.toml"), ""},
        {"/nonexistent/zorvaned.toml", "не удаётся открыть файл конфигурации: нет такого файла"},
        {dir.file("a.toml"),
         "не удаётся открыть файл конфигурации: символические ссылки на пути образуют петлю"},
        {good + "/zorvaned.toml", "не удаётся открыть файл конфигурации: часть пути — не каталог"},
        {dir.file("folder.toml"), "не обычный файл, а каталог" + notRegular},
        {dir.file("fifo.toml"), "не обычный файл, а FIFO (именованный канал)" + notRegular},
        {"/dev/zero", "не обычный файл, а символьное устройство" + notRegular},
        {dir.file("large.toml"), "файл конфигурации больше 1 МиБ: это не конфигурация zorvaned"},
    };
    for (const auto& c : cases) {
        const auto result = loadConfig(c.path);
        if (c.message.empty()) {
            EXPECT_TRUE(std::holds_alternative<ServiceConfig>(result))
                << std::get<ConfigError>(result).text();
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << c.path;
        EXPECT_EQ(std::get<ConfigError>(result).text(), c.path + ": " + c.message);
    }
}

// Keys, headers, inline tables and arrays nested past the limit, or more of them than a configuration of
// ours holds, are refused on the line where the bound is passed, before the parser, which walks dotted keys
// by recursion and spends some 150 bytes on each, is shown them.
TEST(Config, TextPastTheParsersBoundsIsRefusedBeforeTheParserSeesIt) {
    const std::string adapter = "[[adapter]]\nport = \"/dev/ttyUSB0\"\nperiod = 10\n";
    const auto repeat = [](const std::string& part, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += part;
        return out;
    };
    std::string keys;
    for (int i = 0; i < 50'000; ++i) keys.append("a").append(std::to_string(i)).append(" = 1\n");
    const std::string deep = "вложенность глубже 32 уровней (ключи через точку, таблицы, массивы)";
    const std::string many = "больше 20000 ключей, таблиц и значений";
    const struct {
        std::string text;
        int line;
        const std::string& message;
    } cases[] = {
        {adapter + "x" + repeat(".x", 50'000) + " = 1\n", 4, deep},
        {adapter + "[x" + repeat(".x", 50'000) + "]\n", 4, deep},
        {adapter + "[[x" + repeat(".x", 50'000) + "]]\n", 4, deep},
        {adapter + "x = " + repeat("[", 50'000) + repeat("]", 50'000) + "\n", 4, deep},
        {adapter + "x = " + repeat("{a = ", 50'000) + "1" + repeat("}", 50'000) + "\n", 4, deep},
        {adapter + "x = {a" + repeat(".a", 50'000) + " = 1}\n", 4, deep},
        {adapter + "x = [\n" + repeat("[\n", 40) + "]\n", 33, deep},  // x is adapter[1].x, at level 3
        {adapter + keys, 20'000, many},                               // the adapter's four, then one a line
        {adapter + "x = [" + repeat("{},", 300'000) + "]\n", 4, many},
        {repeat("[[t]]\n", 50'000), 10'001, many},  // an array and its table a line
    };
    for (const auto& c : cases) {
        const auto result = parseConfig(c.text, "z.toml");
        ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << c.text.substr(0, 80);
        EXPECT_EQ(std::get<ConfigError>(result).text(),
                  "z.toml:" + std::to_string(c.line) + ": " + c.message + ": это не конфигурация zorvaned")
            << c.text.substr(0, 80);
    }
}

// The levels as the scan counts them, as toml++ builds them; what strings and comments hold never counts.
TEST(Config, TheNestingScanCountsLevelsAsTheParserBuildsThem) {
    const struct {
        const char* text;
        int deepest;  // the smallest limit that passes it
    } cases[] = {
        {"a = 1", 1},
        {"a.b.c = 1", 3},
        {"[a.b]\nc = 1", 3},
        {"[[a.b]]\nc = 1", 4},
        {"[a]\nb.c = [1, [2, [3]]]", 6},
        {"a = {b = {c = 1}, d = 2}", 3},
        {"a = [{b.c = 1}, {}]", 4},
        {"[\"a.b.c\".'d.e']\nf = 1", 3},
        {"a = \"[[[{{{.x.x.x\"\nb = '[[[.x.x'\nc = 1.5e3", 1},
        {"a = \"\"\"\n[[[\nx.x.x = 1\n\"\"\"\nb = '''\n[[[\n'''", 1},
        {"a = \"esc \\\" [[[ \"\nb = 1 # [[[ x.y.z", 1},
        {"[[adapter]]\nport = \"/dev/ttyUSB0\"\n[sensor.28FF4A1B2C3D003B]\nname = \"x\"", 3},
        {"[alarm]\ncommand = [\"/bin/notify\", \"fridge\"]", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firstBoundPassed(c.text, {c.deepest, 100}), std::nullopt) << c.text;
        const auto passed = firstBoundPassed(c.text, {c.deepest - 1, 100});
        ASSERT_TRUE(passed) << c.text;
        EXPECT_EQ(passed->bound, TomlBoundPassed::Bound::depth) << c.text;
        EXPECT_NO_THROW((void)toml::parse(c.text)) << c.text;  // each is TOML
    }
    EXPECT_EQ(firstBoundPassed("a = 1\n\n[b]\nc.d.e = 2\n", {3, 100})->line, 4);
}

}  // namespace
}  // namespace zorvane::service
