// The [mqtt] table: defaults from the host name, every key read, a bad value named by its line and key,
// and the password file refused unless only its owner can read it.
#include "tools/service/mqtt_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/scratch_dir.h"

namespace zorvane::service {
namespace {

MqttConfigResult read(const std::string& text) {
    return readMqttConfig(toml::parse(text), "kitchen");
}

std::string writeFile(const testing::ScratchDir& dir, const std::string& name, const std::string& text,
                      mode_t mode) {
    const auto path = dir.file(name);
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(MqttConfig, AbsentTableIsMqttOffAndAnEmptyOneTakesTheHostsDefaults) {
    const auto off = read("[http]\nlisten = \"127.0.0.1:9726\"\n");
    EXPECT_FALSE(off.config);
    EXPECT_FALSE(off.error);

    const auto on = read("[mqtt]\n");
    ASSERT_TRUE(on.config);
    EXPECT_EQ(on.config->host, "127.0.0.1");
    EXPECT_EQ(on.config->port, 1883);
    EXPECT_EQ(on.config->baseTopic, "zorvane/kitchen");
    EXPECT_EQ(on.config->clientId, "zorvaned-kitchen");
    EXPECT_EQ(on.config->discoveryPrefix, "homeassistant");
    EXPECT_FALSE(on.config->username || on.config->password || on.config->tlsCa);
}

TEST(MqttConfig, EveryKeyIsRead) {
    testing::ScratchDir dir;
    const auto password = writeFile(dir, "password", "s3cret\n", 0600);
    const auto ca = writeFile(dir, "ca.pem", "-----BEGIN CERTIFICATE-----\n", 0644);
    const auto result = read(
        "[mqtt]\nhost = \"broker.lan\"\nport = 8883\nbase_topic = \"site/boiler\"\n"
        "client_id = \"boiler-1\"\nusername = \"zorvane\"\npassword_file = \"" +
        password + "\"\ntls_ca = \"" + ca + "\"\ndiscovery_prefix = \"\"\n");
    ASSERT_TRUE(result.config) << result.error->message;
    const auto& c = *result.config;
    EXPECT_EQ(c.host, "broker.lan");
    EXPECT_EQ(c.port, 8883);
    EXPECT_EQ(c.baseTopic, "site/boiler");
    EXPECT_EQ(c.clientId, "boiler-1");
    EXPECT_EQ(c.username, "zorvane");
    EXPECT_EQ(c.password, "s3cret");  // the first line, without its line end
    EXPECT_EQ(c.tlsCa, ca);
    EXPECT_EQ(c.discoveryPrefix, "");  // discovery off
}

TEST(MqttConfig, BadValuesNameTheirLineAndKey) {
    const struct {
        const char* body;  // after "[mqtt]\n", so its first line is line 2
        int line;
        const char* key;
    } cases[] = {
        {"port = 0\n", 2, "mqtt.port"},
        {"host = \"h\"\nport = 70000\n", 3, "mqtt.port"},
        {"port = \"1883\"\n", 2, "mqtt.port"},
        {"host = \"\"\n", 2, "mqtt.host"},
        {"host = 5\n", 2, "mqtt.host"},
        {"base_topic = \"zorvane/#\"\n", 2, "mqtt.base_topic"},
        {"base_topic = \"zorvane/\"\n", 2, "mqtt.base_topic"},
        {"base_topic = \"/zorvane\"\n", 2, "mqtt.base_topic"},
        {"client_id = \"\"\n", 2, "mqtt.client_id"},
        {"discovery_prefix = \"home+\"\n", 2, "mqtt.discovery_prefix"},
        {"password_file = \"/nowhere\"\n", 2, "mqtt.password_file"},  // without username
        {"username = \"u\"\npassword_file = \"/nowhere/password\"\n", 3, "mqtt.password_file"},
        {"tls_ca = \"/nowhere/ca.pem\"\n", 2, "mqtt.tls_ca"},
        {"\nbase_topc = \"x\"\n", 3, "mqtt.base_topc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto result = read(std::string("[mqtt]\n") + c.body);
        EXPECT_FALSE(result.config);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->line, c.line);
        EXPECT_EQ(result.error->key, c.key);
        EXPECT_FALSE(result.error->message.empty());
    }
    EXPECT_EQ(read("mqtt = 1\n").error->key, "mqtt");
}

// The CA is read at every connect, on the connection's thread: what is no regular file is refused at start,
// so a FIFO never holds that thread, and why it does not read is named.
TEST(MqttConfig, TlsCaIsARegularFileThatReads) {
    testing::ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("ca.pem").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.file("ca.pem"),
         "файл " + dir.file("ca.pem") + " не читается: FIFO (именованный канал), а не обычный файл"},
        {dir.file(""), "файл " + dir.file("") + " не читается: каталог, а не обычный файл"},
        {dir.file("none.pem"), "файл " + dir.file("none.pem") + " не читается: нет такого файла"},
    };
    for (const auto& c : cases) {
        const auto result = read("[mqtt]\ntls_ca = \"" + c.path + "\"\n");
        ASSERT_TRUE(result.error) << c.path;
        EXPECT_EQ(result.error->message, c.message);
    }
}

TEST(MqttConfig, PasswordFileOnlyItsOwnerMayReadOrWrite) {
    testing::ScratchDir dir;
    const struct {
        const char* text;
        mode_t mode;
        bool accepted;
    } cases[] = {
        {"pw\n", 0600, true},  {"pw", 0400, true},    {"pw\r\n", 0600, true}, {"pw\n", 0640, false},
        {"pw\n", 0604, false}, {"pw\n", 0644, false}, {"\n", 0600, false},    {"", 0600, false},
        {"pw\n", 0620, false}, {"pw\n", 0602, false}, {"pw\n", 0622, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto path = writeFile(dir, std::string("p").append(std::to_string(n++)), c.text, c.mode);
        const auto result = readPasswordFile(path);
        SCOPED_TRACE(path + " " + std::to_string(c.mode));
        EXPECT_EQ(result.password.has_value(), c.accepted) << result.error;
        if (c.accepted) {
            EXPECT_EQ(*result.password, "pw");
        } else {
            EXPECT_NE(result.error.find(path), std::string::npos) << result.error;
        }
    }
    const auto refused = readPasswordFile(writeFile(dir, "open", "pw\n", 0644));
    EXPECT_NE(refused.error.find("0644"), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find("chmod 600"), std::string::npos) << refused.error;

    const auto writable = readPasswordFile(writeFile(dir, "writable", "pw\n", 0622));
    EXPECT_NE(writable.error.find("изменять"), std::string::npos) << writable.error;
    EXPECT_NE(writable.error.find("0622"), std::string::npos) << writable.error;

    // A link is followed, and what is checked is the file it reaches.
    const auto target = writeFile(dir, "target", "pw\n", 0600);
    ASSERT_EQ(::symlink(target.c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(readPasswordFile(dir.file("link")).password, "pw");
    ASSERT_EQ(::symlink(dir.file("open").c_str(), dir.file("link-to-open").c_str()), 0);
    EXPECT_NE(readPasswordFile(dir.file("link-to-open")).error.find("0644"), std::string::npos);

    // Why it does not open is named; a FIFO or a directory is refused without waiting for a writer.
    ASSERT_EQ(::symlink(dir.file("loop").c_str(), dir.file("loop").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* error;
    } unread[] = {
        {dir.file("absent"), " не открывается: нет такого файла"},
        {dir.file("loop"), " не открывается: символические ссылки на пути образуют петлю"},
        {dir.file("fifo"), " не обычный файл"},
        {dir.file(""), " не обычный файл"},
    };
    for (const auto& c : unread) EXPECT_EQ(readPasswordFile(c.path).error, "файл пароля " + c.path + c.error);
}

}  // namespace
}  // namespace zorvane::service
