// The [mqtt] table read with toml++, its defaults taken from the host name, and the password file's check.
#include "tools/service/mqtt_config.h"

#include <array>
#include <string_view>

#include "common/translate.h"
#include "tools/service/mqtt_tls_context.h"
#include "tools/service/regular_file.h"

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

MqttConfigResult readMqttConfig(const toml::table& root, const std::string& hostName) {
    const toml::node* section = root.get("mqtt");
    if (!section) return {};
    const toml::table* table = section->as_table();
    if (!table) return failure(lineOf(*section), "", tr("должно быть таблицей [mqtt]"));

    for (const auto& [key, node] : *table) {
        bool known = false;
        for (auto k : kKeys) known = known || key.str() == k;
        if (!known) return failure(lineOf(node), std::string(key.str()), tr("неизвестный ключ"));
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
        if (!node->is_string() || !value) return failure(lineOf(*node), t.key, tr("должно быть строкой"));
        if (value->empty() && !t.mayBeEmpty) return failure(lineOf(*node), t.key, tr("не может быть пустым"));
        if (t.into) *t.into = *value;
        if (t.optionalInto) *t.optionalInto = *value;
    }

    if (const toml::node* node = table->get("port")) {
        const auto port = node->value<std::int64_t>();
        if (!node->is_integer() || !port || *port < 1 || *port > 65535)
            return failure(lineOf(*node), "port", tr("должно быть целым числом от 1 до 65535"));
        config.port = static_cast<int>(*port);
    }

    const int baseLine = table->get("base_topic") ? lineOf(*table->get("base_topic")) : lineOf(*table);
    if (!isTopicPrefix(config.baseTopic))
        return failure(baseLine, "base_topic", tr("тема без «+», «#» и без «/» в начале и в конце"));
    if (!config.discoveryPrefix.empty() && !isTopicPrefix(config.discoveryPrefix))
        return failure(lineOf(*table->get("discovery_prefix")), "discovery_prefix",
                       tr("тема без «+», «#» и без «/» в начале и в конце, или \"\""));
    if (config.passwordFile && !config.username)
        return failure(lineOf(*table->get("password_file")), "password_file", tr("задан без username"));

    if (config.passwordFile) {
        auto read = readPasswordFile(*config.passwordFile);
        if (!read.password) return failure(lineOf(*table->get("password_file")), "password_file", read.error);
        config.password = std::move(read.password);
    }
    // libmosquitto reads the CA only at connect; a missing file is a fault of the configuration, found now.
    // A FIFO would hold its connection thread at every connect: only a regular file is taken.
    if (config.tlsCa && !MqttTlsContext::available())
        return failure(lineOf(*table->get("tls_ca")), "tls_ca", tr("TLS к брокеру в этой сборке пока нет"));
    if (config.tlsCa)
        if (const auto why = whyNotReadable(*config.tlsCa))
            return failure(lineOf(*table->get("tls_ca")), "tls_ca",
                           fill(tr("файл {} не читается: {}"), {*config.tlsCa, *why}));
    return {config, std::nullopt};
}

PasswordFileResult readPasswordFile(const std::string& path) {
    // A symbolic link is followed (/etc/zorvane/mqtt-password -> a secrets store): the mode checked is that
    // of the file reached.
    auto opened = RegularFile::open(path);
    if (const auto* fault = std::get_if<FileFault>(&opened))
        return {std::nullopt, fault->kind == FileFault::Kind::notRegular
                                  ? fill(tr("файл пароля {} не обычный файл"), {path})
                                  : fill(tr("файл пароля {} не открывается: {}"), {path, fault->reason})};
    RegularFile& file = std::get<RegularFile>(opened);
    const OthersAccess others = file.othersAccess();
    if (others.read)
        return {std::nullopt,
                fill(tr("файл пароля {} могут читать не только его владелец ({}); пароль не принят: {}"),
                     {path, others.rights, others.remedy})};
    // Whoever may write it may put in a password of their own, the service then logging in as they chose.
    if (others.write)
        return {std::nullopt, fill(tr("файл пароля {} могут изменять не только его владелец ({}); пароль не "
                                      "принят: {}"),
                                   {path, others.rights, others.remedy})};
    auto text = file.readAll(kPasswordFileLimit);
    if (const auto* fault = std::get_if<FileFault>(&text))
        return {std::nullopt, fault->kind == FileFault::Kind::tooLarge
                                  ? fill(tr("файл пароля {} слишком велик для пароля"), {path})
                                  : fill(tr("файл пароля {}: {}"), {path, fault->reason})};
    const std::string& whole = std::get<std::string>(text);
    std::string password = whole.substr(0, whole.find_first_of("\r\n"));
    if (password.empty()) return {std::nullopt, fill(tr("файл пароля {} пуст"), {path})};
    return {std::move(password), {}};
}

}  // namespace zorvane::service
