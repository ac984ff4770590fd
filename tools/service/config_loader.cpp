// The configuration's reader over toml++. Each table has its own reader below; a table not in
// kTableReaders is an unknown key.
#include "tools/service/config_loader.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>

#include "common/translate.h"
#include "thermometer/rom.h"
#include "tools/i18n/language.h"
#include "tools/service/file_digest.h"
#include "tools/service/listen_address.h"
#include "tools/service/number_text.h"
#include "tools/service/path_text.h"
#include "tools/service/port_identity.h"
#include "tools/service/public_url.h"
#include "tools/service/regular_file.h"
#include "tools/service/toml_bounds.h"

namespace zorvane::service {
namespace {

constexpr double kMaxPeriodSeconds = 86'400;  // a day between rounds is the longest that means anything
constexpr int kMaxRetentionDays = 36'500;
constexpr int kMaxMissingAfter = 1'000'000;
constexpr double kMaxHysteresis = 100;
// A day: a delay or a grace longer than that hides an alarm rather than sparing a false one.
constexpr double kMaxDelaySeconds = 86'400;
// An `id` goes into MQTT topics, Home Assistant's unique_id and label values: plain ASCII, not too long.
constexpr std::size_t kMaxIdLength = 64;
// A configuration with a thousand sensors is some 100 KiB; a larger file is no configuration of ours.
constexpr std::size_t kMaxFileBytes = 1 << 20;
// Our deepest key is at level 3 (sensor.ROM.name, an element of alarm.command), and a thousand sensors
// are some 5000 keys and tables: far more is no configuration of ours, and the parser is never shown it.
constexpr TomlBounds kTomlBounds{32, 20'000};

// Thrown inside the reader only, turned into the ConfigError it carries at the top.
struct Refused {
    ConfigError error;
};

class Reader {
  public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void refuse(const toml::node* node, const std::string& key,
                             const std::string& message) const {
        const int line = node ? static_cast<int>(node->source().begin.line) : 0;
        throw Refused{{file_, line, key, message}};
    }

    // Every key of `table` must be one of `known`.
    void onlyKeys(const toml::table& table, const std::string& prefix,
                  const std::set<std::string>& known) const {
        for (auto&& [key, node] : table)
            if (!known.contains(std::string(key.str())))
                refuse(&node, prefix + std::string(key.str()), tr("неизвестный ключ"));
    }

    const toml::table& table(const toml::node& node, const std::string& key) const {
        if (!node.is_table()) refuse(&node, key, tr("ожидается таблица"));
        return *node.as_table();
    }

    std::string string(const toml::node& node, const std::string& key, bool nonEmpty = true) const {
        const auto value = node.value_exact<std::string>();
        if (!value) refuse(&node, key, tr("ожидается строка в кавычках"));
        if (nonEmpty && value->empty()) refuse(&node, key, tr("пустая строка"));
        return *value;
    }

    double number(const toml::node& node, const std::string& key) const {
        if (!node.is_integer() && !node.is_floating_point()) refuse(&node, key, tr("ожидается число"));
        const double value = *node.value<double>();
        if (!std::isfinite(value)) refuse(&node, key, tr("ожидается конечное число"));
        return value;
    }

    std::int64_t integer(const toml::node& node, const std::string& key, std::int64_t min,
                         std::int64_t max) const {
        const auto value = node.value_exact<std::int64_t>();
        if (!value || *value < min || *value > max)
            refuse(&node, key,
                   fill(tr("ожидается целое число от {} до {}"), {std::to_string(min), std::to_string(max)}));
        return *value;
    }

    // Seconds from 0 to kMaxDelaySeconds.
    double seconds(const toml::node& node, const std::string& key) const {
        const double value = number(node, key);
        if (value < 0 || value > kMaxDelaySeconds)
            refuse(&node, key, tr("ожидается число секунд от 0 до 86400"));
        return value;
    }

    // A name of letters, digits and _, as an `id` is.
    std::string identifier(const toml::node& node, const std::string& key) const {
        std::string value = string(node, key);
        const bool plain =
            value.size() <= kMaxIdLength && std::all_of(value.begin(), value.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
            });
        if (!plain)
            refuse(&node, key,
                   fill(tr("ожидается имя из латинских букв, цифр и знака _, не длиннее {} знаков"),
                        {std::to_string(kMaxIdLength)}));
        return value;
    }

    // A check that needs the whole file (a sensor's adapter among the ports, its band against the
    // hysteresis), made once every table is read.
    void afterAll(std::function<void(const ServiceConfig&)> check) const {
        deferred_.push_back(std::move(check));
    }
    void runDeferred(const ServiceConfig& config) const {
        for (const auto& check : deferred_) check(config);
    }

    const std::string& file() const { return file_; }

  private:
    std::string file_;
    mutable std::vector<std::function<void(const ServiceConfig&)>> deferred_;
};

// Unicode's directional formatting characters (Bidi_Control): one in a name turns the text after it round,
// on the page, in the log and in a terminal, so a name could show as another.
std::optional<std::string> bidiControlIn(const std::string& text) {
    struct Control {
        std::string_view utf8;
        const char* code;
    };
    static constexpr Control kControls[] = {
        {"\u061C", "U+061C"}, {"\u200E", "U+200E"}, {"\u200F", "U+200F"}, {"\u202A", "U+202A"},
        {"\u202B", "U+202B"}, {"\u202C", "U+202C"}, {"\u202D", "U+202D"}, {"\u202E", "U+202E"},
        {"\u2066", "U+2066"}, {"\u2067", "U+2067"}, {"\u2068", "U+2068"}, {"\u2069", "U+2069"},
    };
    for (const Control& control : kControls)
        if (text.find(control.utf8) != std::string::npos) return control.code;
    return std::nullopt;
}

void refuseBidiControls(const Reader& r, const toml::node* node, const std::string& key,
                        const std::string& text) {
    if (const auto code = bidiControlIn(text))
        r.refuse(
            node, key,
            fill(tr("управляющий символ направления текста {} меняет порядок букв на странице и в журнале: "
                    "уберите его"),
                 {*code}));
}

void readAdapters(const Reader& r, const toml::node& node, ServiceConfig& config) {
    const toml::array* list = node.as_array();
    if (!list || !list->is_array_of_tables())
        r.refuse(&node, "adapter", tr("ожидается массив таблиц [[adapter]]"));
    std::set<std::string> ports;
    std::map<std::string, std::pair<std::string, int>> devices;  // by identity: the name and its table
    int index = 0;
    for (const toml::node& item : *list) {
        const std::string prefix = "adapter[" + std::to_string(++index) + "].";
        const toml::table& t = *item.as_table();
        r.onlyKeys(t, prefix, {"port", "period", "id"});
        AdapterConfig adapter;
        const toml::node* port = t.get("port");
        if (!port) r.refuse(&item, prefix + "port", tr("не указан порт адаптера"));
        adapter.port = r.string(*port, prefix + "port");
        if (!ports.insert(adapter.port).second)
            r.refuse(port, prefix + "port",
                     fill(tr("порт «{}» уже назван в другой таблице [[adapter]]"), {adapter.port}));
        refuseBidiControls(r, port, prefix + "port", adapter.port);
        // Two loops on one device would each take it from the other.
        const auto [same, added] =
            devices.emplace(portIdentity(adapter.port), std::pair(adapter.port, index));
        if (!added)
            r.refuse(
                port, prefix + "port",
                fill(tr("порт «{}» — то же устройство, что и «{}» в adapter[{}]: один адаптер опрашивается "
                        "одной таблицей [[adapter]]"),
                     {adapter.port, same->second.first, std::to_string(same->second.second)}));
        const toml::node* period = t.get("period");
        if (!period) r.refuse(&item, prefix + "period", tr("не указан период опроса в секундах"));
        adapter.periodSeconds = r.number(*period, prefix + "period");
        if (adapter.periodSeconds < 1 || adapter.periodSeconds > kMaxPeriodSeconds)
            r.refuse(period, prefix + "period", tr("период опроса должен быть от 1 до 86400 секунд"));
        adapter.periodUs = static_cast<std::uint64_t>(std::llround(adapter.periodSeconds * 1e6));
        if (const toml::node* id = t.get("id")) {
            adapter.id = r.identifier(*id, prefix + "id");
            for (const AdapterConfig& other : config.adapters)
                if (other.id == adapter.id)
                    r.refuse(id, prefix + "id",
                             fill(tr("имя «{}» уже дано адаптеру {}"), {*adapter.id, other.port}));
        }
        config.adapters.push_back(std::move(adapter));
    }
}

void readSensors(const Reader& r, const toml::node& node, ServiceConfig& config) {
    const toml::table& sensors = r.table(node, "sensor");
    for (auto&& [code, item] : sensors) {
        const std::string key = "sensor." + std::string(code.str());
        const thermometer::RomParse rom = thermometer::parseRom(code.str());
        if (!rom.error.empty()) r.refuse(&item, key, rom.error);
        if (rom.rom[0] != thermometer::kFamilyThermometer)
            r.refuse(&item, key,
                     fill(tr("код семейства {} — это не термометр (нужен 0x28)"),
                          {thermometer::familyText(rom.rom[0])}));
        const std::string text = thermometer::romText(rom.rom);
        if (config.sensors.contains(text)) r.refuse(&item, key, tr("датчик с этим кодом уже описан"));
        const toml::table& t = r.table(item, key);
        r.onlyKeys(t, key + ".", {"name", "low", "high", "delay", "adapter", "id", "display_precision"});
        SensorConfig sensor;
        if (const toml::node* name = t.get("name")) {
            sensor.name = r.string(*name, key + ".name");
            refuseBidiControls(r, name, key + ".name", *sensor.name);
        }
        if (const toml::node* low = t.get("low")) sensor.low = r.number(*low, key + ".low");
        if (const toml::node* high = t.get("high")) sensor.high = r.number(*high, key + ".high");
        // 4 decimals show every step of the finest resolution (0.0625 °C); more would show only noise.
        if (const toml::node* precision = t.get("display_precision"))
            sensor.displayPrecision =
                static_cast<int>(r.integer(*precision, key + ".display_precision", 0, 4));
        if (sensor.low && sensor.high && *sensor.low >= *sensor.high)
            r.refuse(t.get("high"), key + ".high", tr("верхний порог должен быть больше нижнего (low)"));
        if (const toml::node* delay = t.get("delay")) sensor.delaySeconds = r.seconds(*delay, key + ".delay");
        if (const toml::node* id = t.get("id")) {
            sensor.id = r.identifier(*id, key + ".id");
            // A place and a ROM code are told apart by what they look like.
            if (sensor.id->size() == 16 &&
                sensor.id->find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
                r.refuse(id, key + ".id",
                         tr("16 шестнадцатеричных цифр — это код датчика, а не название места"));
            for (const auto& [otherRom, other] : config.sensors)
                if (other.id == sensor.id)
                    r.refuse(id, key + ".id",
                             fill(tr("место «{}» уже дано датчику {}"), {*sensor.id, otherRom}));
        }
        if (const toml::node* adapter = t.get("adapter")) {
            sensor.adapter = r.string(*adapter, key + ".adapter");
            // The ports may come later in the file.
            r.afterAll([&r, adapter, key, text](const ServiceConfig& all) {
                const std::string& port = *all.sensors.at(text).adapter;
                const std::string identity = portIdentity(port);
                for (const AdapterConfig& a : all.adapters)
                    if (a.port == port || portIdentity(a.port) == identity) return;
                r.refuse(adapter, key + ".adapter",
                         fill(tr("порт «{}» не назван ни в одной таблице [[adapter]]"), {port}));
            });
        }
        // Both alarms on at once, or one that never ends without the other starting, are no rules.
        if (sensor.low && sensor.high)
            r.afterAll(
                [&r, node = t.get("high"), key, band = *sensor.high - *sensor.low](const ServiceConfig& all) {
                    if (all.alarm.hysteresis < band) return;
                    r.refuse(
                        node, key + ".high",
                        fill(tr("гистерезис {} °C (alarm.hysteresis) не меньше промежутка от low до high ({} "
                                "°C): тревога high снималась бы не раньше, чем включится low, и наоборот"),
                             {shortestText(all.alarm.hysteresis), shortestText(band)}));
                });
        sensor.order = item.source().begin.line;
        config.sensors.emplace(text, std::move(sensor));
    }
    // The table lists them by code; the file's own order is the one its author chose.
    std::vector<SensorConfig*> byLine;
    for (auto& [rom, sensor] : config.sensors) byLine.push_back(&sensor);
    std::stable_sort(byLine.begin(), byLine.end(),
                     [](const SensorConfig* a, const SensorConfig* b) { return a->order < b->order; });
    for (std::size_t i = 0; i < byLine.size(); ++i) byLine[i]->order = i;
}

void readHttp(const Reader& r, const toml::node& node, ServiceConfig& config) {
    const toml::table& t = r.table(node, "http");
    r.onlyKeys(t, "http.", {"listen", "public_url"});
    if (const toml::node* url = t.get("public_url")) {
        config.http.publicUrl = r.string(*url, "http.public_url");
        if (const auto problem = publicUrlProblem(*config.http.publicUrl))
            r.refuse(url, "http.public_url", *problem);
    }
    if (const toml::node* listen = t.get("listen")) {
        const auto address = parseListenAddress(r.string(*listen, "http.listen"));
        if (const auto* error = std::get_if<std::string>(&address)) r.refuse(listen, "http.listen", *error);
        const auto& parsed = std::get<ListenAddress>(address);
        config.http.host = parsed.host;
        config.http.port = parsed.port;
    }
}

void readHistory(const Reader& r, const toml::node& node, ServiceConfig& config) {
    const toml::table& t = r.table(node, "history");
    r.onlyKeys(t, "history.", {"path", "retention_days", "minute_retention_days", "hour_retention_days"});
    if (const toml::node* path = t.get("path")) {
        config.history.path = r.string(*path, "history.path");
        if (!isAbsolutePath(config.history.path)) r.refuse(path, "history.path", tr("нужен абсолютный путь"));
        const std::string last = textOf(pathOf(config.history.path).filename());
        if (last.empty() || last == "." || last == "..")
            r.refuse(path, "history.path", tr("нужен путь к файлу базы в каталоге, а не к каталогу"));
    }
    if (const toml::node* days = t.get("retention_days"))
        config.history.retentionDays =
            static_cast<int>(r.integer(*days, "history.retention_days", 1, kMaxRetentionDays));
    // A coarser level keeps at least as long as a finer one, so a range is never read from one that has
    // already let it go while the other still has it.
    HistoryConfig& h = config.history;
    if (const toml::node* days = t.get("minute_retention_days")) {
        h.minuteRetentionDays =
            static_cast<int>(r.integer(*days, "history.minute_retention_days", 1, kMaxRetentionDays));
        if (h.minuteRetentionDays < h.retentionDays)
            r.refuse(days, "history.minute_retention_days",
                     tr("поминутные сводки должны храниться не меньше строк (retention_days)"));
    } else if (h.minuteRetentionDays < h.retentionDays) {
        h.minuteRetentionDays = h.retentionDays;
    }
    if (const toml::node* days = t.get("hour_retention_days")) {
        h.hourRetentionDays =
            static_cast<int>(r.integer(*days, "history.hour_retention_days", 0, kMaxRetentionDays));
        if (h.hourRetentionDays != 0 && h.hourRetentionDays < h.minuteRetentionDays)
            r.refuse(days, "history.hour_retention_days",
                     tr("почасовые сводки должны храниться не меньше поминутных (minute_retention_days); 0 — "
                        "всегда"));
    }
}

void readAlarm(const Reader& r, const toml::node& node, ServiceConfig& config) {
    const toml::table& t = r.table(node, "alarm");
    r.onlyKeys(t, "alarm.", {"missing_after", "hysteresis", "command", "delay", "startup_grace"});
    if (const toml::node* delay = t.get("delay"))
        config.alarm.delaySeconds = r.seconds(*delay, "alarm.delay");
    if (const toml::node* grace = t.get("startup_grace"))
        config.alarm.startupGraceSeconds = r.seconds(*grace, "alarm.startup_grace");
    if (const toml::node* missing = t.get("missing_after"))
        config.alarm.missingAfter =
            static_cast<int>(r.integer(*missing, "alarm.missing_after", 1, kMaxMissingAfter));
    if (const toml::node* hysteresis = t.get("hysteresis")) {
        config.alarm.hysteresis = r.number(*hysteresis, "alarm.hysteresis");
        if (config.alarm.hysteresis < 0 || config.alarm.hysteresis > kMaxHysteresis)
            r.refuse(hysteresis, "alarm.hysteresis", tr("гистерезис должен быть от 0 до 100 °C"));
    }
    if (const toml::node* command = t.get("command")) {
        const toml::array* argv = command->as_array();
        if (!argv || argv->empty())
            r.refuse(command, "alarm.command",
                     tr("ожидается непустой массив строк: программа и её аргументы"));
        int index = 0;
        for (const toml::node& arg : *argv) {
            ++index;
            config.alarm.command.push_back(
                r.string(arg, "alarm.command[" + std::to_string(index) + "]", index == 1));
        }
        // Run without a shell and without a search of PATH: the file names the program exactly.
        if (!isAbsolutePath(config.alarm.command.front()))
            r.refuse(command, "alarm.command", tr("программа должна быть задана абсолютным путём"));
    }
}

std::string boundPassedText(TomlBoundPassed::Bound bound) {
    if (bound == TomlBoundPassed::Bound::depth)
        return fill(
            tr("вложенность глубже {} уровней (ключи через точку, таблицы, массивы): это не конфигурация "
               "zorvaned"),
            {std::to_string(kTomlBounds.depth)});
    return fill(tr("больше {} ключей, таблиц и значений: это не конфигурация zorvaned"),
                {std::to_string(kTomlBounds.items)});
}

using TableReader = void (*)(const Reader&, const toml::node&, ServiceConfig&);
void readService(const Reader& r, const toml::node& node, ServiceConfig& config) {
    const toml::table& t = r.table(node, "service");
    r.onlyKeys(t, "service.", {"language"});
    if (const toml::node* language = t.get("language")) {
        const std::string name = r.string(*language, "service.language");
        if (!i18n::languageNamed(name))
            r.refuse(language, "service.language", tr("ожидается \"ru\" или \"en\""));
        config.language = name;
    }
}

const std::map<std::string, TableReader> kTableReaders = {
    {"adapter", readAdapters}, {"sensor", readSensors}, {"http", readHttp},
    {"history", readHistory},  {"alarm", readAlarm},    {"service", readService},
};

}  // namespace

std::string ConfigError::text() const {
    std::string out = file;
    if (line > 0) out.append(":").append(std::to_string(line));
    out += ": ";
    if (!key.empty()) out += key + ": ";
    return out + message;
}

std::variant<ServiceConfig, ConfigError> parseConfig(const std::string& text, const std::string& file) {
    const Reader r(file);
    try {
        if (const auto passed = firstBoundPassed(text, kTomlBounds))
            return ConfigError{file, passed->line, {}, boundPassedText(passed->bound)};
        toml::table root;
        try {
            root = toml::parse(text, file);
        } catch (const toml::parse_error& e) {
            return ConfigError{file,
                               static_cast<int>(e.source().begin.line),
                               {},
                               fill(tr("ошибка синтаксиса TOML: {}"), {e.description()})};
        }
        ServiceConfig config;
        config.file = file;
        for (auto&& [key, node] : root) {
            if (key.str() == "mqtt") continue;  // read by its own reader below
            const auto reader = kTableReaders.find(std::string(key.str()));
            if (reader == kTableReaders.end())
                r.refuse(&node, std::string(key.str()), tr("неизвестный ключ"));
            reader->second(r, node, config);
        }
        const MqttConfigResult mqtt = readMqttConfig(root, machineHostName());
        if (mqtt.error) return ConfigError{file, mqtt.error->line, mqtt.error->key, mqtt.error->message};
        config.mqtt = mqtt.config;
        if (config.adapters.empty())
            return ConfigError{file, 0, "adapter",
                               tr("не задан ни один адаптер: нужна хотя бы одна таблица [[adapter]]")};
        r.runDeferred(config);
        // A sensor's adapter named by another spelling of its device is the configured port itself.
        for (auto& [rom, sensor] : config.sensors)
            if (sensor.adapter)
                for (const AdapterConfig& a : config.adapters)
                    if (portIdentity(a.port) == portIdentity(*sensor.adapter)) sensor.adapter = a.port;
        return config;
    } catch (const Refused& refused) {
        return refused.error;
    }
}

std::variant<ServiceConfig, ConfigError> loadConfig(const std::string& file) {
    auto opened = RegularFile::open(file);
    if (const auto* fault = std::get_if<FileFault>(&opened)) {
        if (fault->kind == FileFault::Kind::notRegular)
            return ConfigError{
                file,
                0,
                {},
                fill(tr("не обычный файл, а {}: конфигурация читается только из обычного файла"),
                     {fault->reason})};
        return ConfigError{
            file, 0, {}, fill(tr("не удаётся открыть файл конфигурации: {}"), {fault->reason})};
    }
    auto text = std::get<RegularFile>(opened).readAll(kMaxFileBytes);
    if (const auto* fault = std::get_if<FileFault>(&text)) {
        if (fault->kind == FileFault::Kind::tooLarge)
            return ConfigError{file,
                               0,
                               {},
                               fill(tr("файл конфигурации больше {} МиБ: это не конфигурация zorvaned"),
                                    {std::to_string(kMaxFileBytes >> 20)})};
        return ConfigError{
            file, 0, {}, fill(tr("не удаётся прочитать файл конфигурации: {}"), {fault->reason})};
    }
    auto parsed = parseConfig(std::get<std::string>(text), file);
    if (auto* config = std::get_if<ServiceConfig>(&parsed))
        config->sha256 = sha256Hex(std::get<std::string>(text));
    return parsed;
}

}  // namespace zorvane::service
