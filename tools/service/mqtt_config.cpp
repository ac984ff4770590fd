// The [mqtt] table read with toml++, its defaults taken from the host name, and the password file's check.
#include "tools/service/mqtt_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace zorvane::service {
namespace {

constexpr std::array<std::string_view, 8> kKeys = {
    "host", "port", "base_topic", "client_id", "username", "password_file", "tls_ca", "discovery_prefix"};
// Longer than any password a person types; a larger file is no password file.
constexpr std::size_t kPasswordFileLimit = 4096;

int lineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}

MqttConfigResult failure(int line, std::string key, std::string message) {
    return {std::nullopt, MqttConfigError{line, key.empty() ? "mqtt" : "mqtt." + key, std::move(message)}};
}

// A topic's levels may not hold the wildcards, and an empty first or last level would make a topic no
// subscriber expects.
bool isTopicPrefix(const std::string& topic) {
    return !topic.empty() && topic.find_first_of("+#") == std::string::npos && topic.front() != '/' &&
           topic.back() != '/' && topic.find('\0') == std::string::npos;
}

}  // namespace

std::string machineHostName() {
    char name[256] = {};
    // gethostname fails only on a too small buffer; the name is then cut, which still names the machine.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

MqttConfigResult readMqttConfig(const toml::table& root, const std::string& hostName) {
    const toml::node* section = root.get("mqtt");
    if (!section) return {};
    const toml::table* table = section->as_table();
    if (!table) return failure(lineOf(*section), "", "должно быть таблицей [mqtt]");

    for (const auto& [key, node] : *table) {
        bool known = false;
        for (auto k : kKeys) known = known || key.str() == k;
        if (!known) return failure(lineOf(node), std::string(key.str()), "неизвестный ключ");
    }

    MqttConfig config;
    config.baseTopic = "zorvane/" + hostName;
    config.clientId = "zorvaned-" + hostName;

    // Each text key, where it goes, and whether "" is a value of its own.
    struct Text {
        const char* key;
        std::string* into;
        std::optional<std::string>* optionalInto;
        bool mayBeEmpty;
    };
    const Text texts[] = {
        {"host", &config.host, nullptr, false},
        {"base_topic", &config.baseTopic, nullptr, false},
        {"client_id", &config.clientId, nullptr, false},
        {"username", nullptr, &config.username, false},
        {"password_file", nullptr, &config.passwordFile, false},
        {"tls_ca", nullptr, &config.tlsCa, false},
        {"discovery_prefix", &config.discoveryPrefix, nullptr, true},
    };
    for (const auto& t : texts) {
        const toml::node* node = table->get(t.key);
        if (!node) continue;
        const auto value = node->value<std::string>();
        if (!node->is_string() || !value) return failure(lineOf(*node), t.key, "должно быть строкой");
        if (value->empty() && !t.mayBeEmpty) return failure(lineOf(*node), t.key, "не может быть пустым");
        if (t.into) *t.into = *value;
        if (t.optionalInto) *t.optionalInto = *value;
    }

    if (const toml::node* node = table->get("port")) {
        const auto port = node->value<std::int64_t>();
        if (!node->is_integer() || !port || *port < 1 || *port > 65535)
            return failure(lineOf(*node), "port", "должно быть целым числом от 1 до 65535");
        config.port = static_cast<int>(*port);
    }

    const int baseLine = table->get("base_topic") ? lineOf(*table->get("base_topic")) : lineOf(*table);
    if (!isTopicPrefix(config.baseTopic))
        return failure(baseLine, "base_topic", "тема без «+», «#» и без «/» в начале и в конце");
    if (!config.discoveryPrefix.empty() && !isTopicPrefix(config.discoveryPrefix))
        return failure(lineOf(*table->get("discovery_prefix")), "discovery_prefix",
                       "тема без «+», «#» и без «/» в начале и в конце, или \"\"");
    if (config.passwordFile && !config.username)
        return failure(lineOf(*table->get("password_file")), "password_file", "задан без username");

    if (config.passwordFile) {
        auto read = readPasswordFile(*config.passwordFile);
        if (!read.password) return failure(lineOf(*table->get("password_file")), "password_file", read.error);
        config.password = std::move(read.password);
    }
    // libmosquitto reads the CA only at connect; a missing file is a fault of the configuration, found now.
    if (config.tlsCa && ::access(config.tlsCa->c_str(), R_OK) != 0)
        return failure(lineOf(*table->get("tls_ca")), "tls_ca",
                       "файл " + *config.tlsCa + " не читается: " + std::strerror(errno));
    return {config, std::nullopt};
}

PasswordFileResult readPasswordFile(const std::string& path) {
    const std::string named = "файл пароля " + path;
    // O_NOFOLLOW: the permissions checked are those of the file read, not of a link to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {std::nullopt, named + " не открывается: " + std::strerror(errno)};
    struct stat info {};
    PasswordFileResult result;
    if (::fstat(fd, &info) != 0) {
        result.error = named + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        result.error = named + " не обычный файл";
    } else if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        result.error = named + " могут читать не только его владелец (права " + mode +
                       "); пароль не принят: chmod 600 " + path;
    } else if (info.st_size > static_cast<off_t>(kPasswordFileLimit)) {
        result.error = named + " слишком велик для пароля";
    } else {
        std::string text(static_cast<std::size_t>(info.st_size), '\0');
        const ssize_t n = ::read(fd, text.data(), text.size());
        if (n < 0) {
            result.error = named + ": " + std::strerror(errno);
        } else {
            text.resize(static_cast<std::size_t>(n));
            text = text.substr(0, text.find_first_of("\r\n"));
            if (text.empty())
                result.error = named + " пуст";
            else
                result.password = std::move(text);
        }
    }
    ::close(fd);
    return result;
}

}  // namespace zorvane::service
