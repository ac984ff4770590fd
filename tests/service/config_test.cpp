// zorvaned's configuration: the example file reads as written, defaults fill what is left out, and every
// bad file is refused with its line and the key's full name.
#include <gtest/gtest.h>

#include "tools/service/config_loader.h"

namespace zorvane::service {
namespace {

constexpr const char* kExample = R"([[adapter]]
port = "/dev/ttyUSB0"
period = 10

[[adapter]]
port = "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"
period = 2.5

[sensor.28ff4a1b2c3d003b]
name = "Холодильник"
low = 0.0
high = 8

[http]
listen = "[::1]:9800"

[history]
path = "/var/lib/zorvane/history.sqlite"
retention_days = 30

[alarm]
missing_after = 5
hysteresis = 0.25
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
    const SensorConfig* fridge = c.sensor("28FF4A1B2C3D003B");  // stored as zorvane-cli prints it
    ASSERT_NE(fridge, nullptr);
    EXPECT_EQ(fridge->name, "Холодильник");
    EXPECT_EQ(fridge->low, 0.0);
    EXPECT_EQ(fridge->high, 8.0);
    EXPECT_EQ(c.http.host, "::1");
    EXPECT_EQ(c.http.port, 9800);
    EXPECT_EQ(c.history.retentionDays, 30);
    EXPECT_EQ(c.alarm.missingAfter, 5);
    EXPECT_EQ(c.alarm.hysteresis, 0.25);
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
    EXPECT_EQ(c.alarm.missingAfter, 3);
    EXPECT_EQ(c.alarm.hysteresis, 0.5);
    EXPECT_TRUE(c.alarm.command.empty());
    EXPECT_TRUE(c.sensors.empty());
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
        {adapter + "perod = 10\n", 4, "adapter[1].perod", "неизвестный ключ"},
        {"adapter = \"/dev/ttyUSB0\"\n", 1, "adapter", "массив таблиц"},
        {adapter + "[mqqt]\nhost = \"x\"\n", 4, "mqqt", "неизвестный ключ"},
        {adapter + "[sensor.28FF4A1B2C3D0001]\nname = \"x\"\n", 4, "sensor.28FF4A1B2C3D0001",
         "28FF4A1B2C3D003B"},
        {adapter + "[sensor.10FF4A1B2C3D00DE]\nname = \"x\"\n", 4, "sensor.10FF4A1B2C3D00DE", "не термометр"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nname = \"\"\n", 5, "sensor.28FF4A1B2C3D003B.name", "пустая"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nlow = 8\nhigh = 8\n", 6, "sensor.28FF4A1B2C3D003B.high",
         "больше"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nhigh = nan\n", 5, "sensor.28FF4A1B2C3D003B.high", "конечное"},
        {adapter + "[sensor.28FF4A1B2C3D003B]\nhihg = 8\n", 5, "sensor.28FF4A1B2C3D003B.hihg", "неизвестный"},
        {adapter + "[sensor]\n28FF4A1B2C3D003B = {}\n28ff4a1b2c3d003b = {}\n", 6, "sensor.28ff4a1b2c3d003b",
         "уже"},
        {adapter + "[http]\nlisten = \"localhost:9726\"\n", 5, "http.listen", "не IP-адрес"},
        {adapter + "[http]\nlisten = \"127.0.0.1:0\"\n", 5, "http.listen", "от 1 до 65535"},
        {adapter + "[http]\nlisten = \"127.0.0.1\"\n", 5, "http.listen", "адрес и порт"},
        {adapter + "[history]\nretention_days = 0\n", 5, "history.retention_days", "от 1"},
        {adapter + "[history]\nretention_days = 1.5\n", 5, "history.retention_days", "целое"},
        {adapter + "[history]\npath = \"history.sqlite\"\n", 5, "history.path", "абсолютный"},
        {adapter + "[alarm]\nmissing_after = 0\n", 5, "alarm.missing_after", "от 1"},
        {adapter + "[alarm]\nhysteresis = -0.5\n", 5, "alarm.hysteresis", "от 0 до 100"},
        {adapter + "[alarm]\ncommand = \"/bin/notify fridge\"\n", 5, "alarm.command", "массив строк"},
        {adapter + "[alarm]\ncommand = []\n", 5, "alarm.command", "массив строк"},
        {adapter + "[alarm]\ncommand = [\"notify\", \"fridge\"]\n", 5, "alarm.command", "абсолютным путём"},
        {adapter + "[alarm]\ncommand = [\"/bin/notify\", 3]\n", 5, "alarm.command[2]", "строка"},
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

TEST(Config, AFileThatCannotBeOpenedIsNamed) {
    const auto result = loadConfig("/nonexistent/zorvaned.toml");
    ASSERT_TRUE(std::holds_alternative<ConfigError>(result));
    EXPECT_EQ(std::get<ConfigError>(result).text(),
              "/nonexistent/zorvaned.toml: не удаётся открыть файл конфигурации");
}

}  // namespace
}  // namespace zorvane::service
