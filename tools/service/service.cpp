#include "tools/service/service.h"

#include <algorithm>
#include <chrono>

#include "common/translate.h"
#include "platform/port_open_failure.h"
#include "thermometer/rom.h"
#include "tools/service/config_loader.h"
#include "tools/service/mqtt_publisher.h"
#include "tools/service/number_text.h"
#include "zorvane_version.h"

namespace zorvane::service {
namespace {

// At the start the history file is opened (and brought to its current schema) before the alarms' states
// are read back; a disk that takes longer than this is not waited for.
constexpr std::chrono::seconds kRecallWait{10};

std::string sensorText(const std::string& rom, const std::optional<std::string>& name) {
    return name ? fill(tr("{} «{}»"), {rom, *name}) : rom;
}

const char* alarmText(const std::string& kind) {
    if (kind == "high") return tr("выше верхнего порога");
    if (kind == "low") return tr("ниже нижнего порога");
    return tr("нет показаний");
}

// The MQTT output as one of the round's publishers; it works out alarm states from the snapshots itself.
class MqttRoundPublisher : public RoundPublisher {
  public:
    explicit MqttRoundPublisher(MqttPublisherOptions options)
        : publisher_(std::make_unique<MqttPublisher>(std::move(options))) {}
    void publish(const RoundOutcome& outcome) override {
        publisher_->offerRound(outcome.adapter, outcome.adapterUp, outcome.sensors);
    }
    void publishReading(const SensorSnapshot& sensor) override { publisher_->offerReading(sensor); }
    void stop() override { publisher_.reset(); }  // sends `offline` and disconnects

  private:
    std::unique_ptr<MqttPublisher> publisher_;
};

std::unique_ptr<RoundPublisher> mqttPublisher(const ServiceConfig& config, const LogSink& log) {
    MqttPublisherOptions options;
    options.config = *config.mqtt;
    options.version = zorvane::kVersion;
    options.supportUrl = zorvane::kHomepage;
    options.configurationUrl = config.http.publicUrl;
    for (const AdapterConfig& adapter : config.adapters)
        options.adapters.push_back({adapter.port, adapter.periodSeconds});
    for (const auto& [rom, sensor] : config.sensors) {
        options.configuredKeys.push_back(sensor.id.value_or(rom));
        if (sensor.id) options.placeOf.emplace(rom, *sensor.id);
    }
    options.log = [log](const std::string& line) { log("MQTT: " + line); };
    return std::make_unique<MqttRoundPublisher>(std::move(options));
}

}  // namespace

std::int64_t wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Service::Service(const ServiceConfig& config, ServiceOptions options, LogSink log)
    : options_(std::move(options)),
      log_(std::move(log)),
      config_(std::make_shared<const ServiceConfig>(config)),
      state_(config, steadyClockMs, wallClockMs()),
      history_(config.history, log_, wallClockMs) {}

Service::~Service() {
    stop();
}

std::shared_ptr<const ServiceConfig> Service::config() const {
    const std::lock_guard lock(configMutex_);
    return config_;
}

std::unique_ptr<HttpServer> Service::startHttp(const HttpConfig& http) {
    auto server = std::make_unique<HttpServer>(
        HttpSources{state_, history_, config()->history.path, options_.pageDir, options_.chartJs, wallClockMs,
                    [this](const std::string& line) { log_("HTTP: " + line); }});
    std::string error;
    if (server->start(http.host, http.port, error)) return server;
    log_("HTTP: " + error);
    return nullptr;
}

bool Service::start() {
    const auto config = this->config();
    http_ = startHttp(config->http);
    if (!http_) return false;
    // The alarms' states as the history kept them, before the first round can say anything.
    if (const auto recall = history_.recall(kRecallWait)) {
        if (const std::size_t on = state_.restore(*recall))
            log_(fill(tr("тревог, включённых до перезапуска: {}; снова сообщается только их окончание"),
                      {std::to_string(on)}));
    } else {
        log_(tr("состояния тревог не восстановлены: история не открылась"));
    }
    // The outputs each round goes to after the history.
    if (!config->alarm.command.empty())
        command_ = std::make_unique<AlarmCommandRunner>(config->alarm.command, log_);
    if (config->mqtt) mqtt_ = mqttPublisher(*config, log_);

    log_(fill(tr("запущен: адаптеров {}, HTTP на {}:{}, история в {}"),
              {std::to_string(config->adapters.size()), config->http.host, std::to_string(config->http.port),
               config->history.path}));
    for (const AdapterConfig& adapter : config->adapters) startLoop(adapter, *config);
    return true;
}

void Service::startLoop(const AdapterConfig& adapter, const ServiceConfig& config) {
    // The sensors the configuration names are read from the first round on; the search that finds the
    // others follows it.
    std::vector<thermometer::Rom> expected;
    for (const auto& [rom, sensor] : config.sensors) expected.push_back(thermometer::parseRom(rom).rom);
    auto& loop = *loops_.emplace_back(std::make_unique<Loop>());
    loop.adapter = adapter;
    loop.heartbeat = std::chrono::steady_clock::now().time_since_epoch().count();
    loop.thread = std::thread(
        [this, &loop, expected = std::move(expected)]() mutable { runAdapter(loop, std::move(expected)); });
}

void Service::stop() {
    stopping_ = true;
    // HTTP ends while the bus loops finish their round in flight.
    std::thread httpStop([this] {
        if (http_) http_->stop();
    });
    for (auto& loop : loops_)
        if (loop->thread.joinable()) loop->thread.join();
    loops_.clear();
    httpStop.join();
    http_.reset();
    std::unique_ptr<AlarmCommandRunner> command;
    std::unique_ptr<RoundPublisher> mqtt;
    {
        const std::unique_lock lock(outputsMutex_);
        command = std::move(command_);
        mqtt = std::move(mqtt_);
    }
    if (command) command->stop();
    if (mqtt) mqtt->stop();
    history_.stop();
}

bool Service::reload() {
    const auto before = config();
    auto loaded = loadConfig(before->file);
    const std::int64_t now = wallClockMs();
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        log_(fill(tr("конфигурация не перечитана, служба работает с прежней: {}"), {error->text()}));
        state_.refuseReload(now, error->text());
        return false;
    }
    ServiceConfig& next = std::get<ServiceConfig>(loaded);
    if (next.sha256 == before->sha256)
        log_(fill(tr("конфигурация перечитана без изменений ({})"), {next.file}));
    else
        log_(fill(tr("конфигурация перечитана ({}, SHA-256 {})"), {next.file, next.sha256.substr(0, 12)}));
    // What only a start takes in stays as it was, and is in force as such.
    if (next.history != before->history) {
        log_(tr("изменения в [history] вступят в силу после перезапуска службы"));
        next.history = before->history;
    }
    if (next.language != before->language) {
        log_(tr("изменение [service] language вступит в силу после перезапуска службы"));
        next.language = before->language;
    }
    const auto nextConfig = std::make_shared<const ServiceConfig>(std::move(next));
    // Loops of adapters removed (or whose period changed) end before the state table forgets them.
    const std::vector<std::string> restarted = stopLoopsNotIn(*nextConfig);
    {
        const std::lock_guard lock(configMutex_);
        config_ = nextConfig;
    }
    const std::vector<AlarmEvent> ended = state_.reconfigure(*nextConfig, now);
    if (!ended.empty()) {
        RoundOutcome outcome;
        outcome.startMs = now;
        outcome.alarms = ended;
        for (const AlarmEvent& event : ended) logAlarm(event);
        publish(outcome);
    }
    reloadOutputs(*before, *nextConfig);
    startLoopsFor(*nextConfig, restarted);
    return true;
}

std::vector<std::string> Service::stopLoopsNotIn(const ServiceConfig& now) {
    // A loop whose adapter is gone, or whose period changed, stops; its round in flight is not handed on.
    std::vector<std::unique_ptr<Loop>> stopping;
    for (auto it = loops_.begin(); it != loops_.end();) {
        const auto same = std::find_if(now.adapters.begin(), now.adapters.end(), [&](const AdapterConfig& a) {
            return a.port == (*it)->adapter.port && a.periodUs == (*it)->adapter.periodUs;
        });
        if (same != now.adapters.end()) {
            ++it;
            continue;
        }
        (*it)->stop = true;
        stopping.push_back(std::move(*it));
        it = loops_.erase(it);
    }
    std::vector<std::string> restarted;
    for (auto& loop : stopping) {
        loop->thread.join();
        const bool kept = std::any_of(now.adapters.begin(), now.adapters.end(),
                                      [&](const AdapterConfig& a) { return a.port == loop->adapter.port; });
        if (kept)
            restarted.push_back(loop->adapter.port);
        else
            log_(fill(tr("{}: адаптер убран из конфигурации, опрос прекращён"), {loop->adapter.port}));
    }
    return restarted;
}

void Service::startLoopsFor(const ServiceConfig& now, const std::vector<std::string>& restarted) {
    for (const AdapterConfig& adapter : now.adapters) {
        if (std::any_of(loops_.begin(), loops_.end(),
                        [&](const auto& l) { return l->adapter.port == adapter.port; }))
            continue;
        const bool again = std::find(restarted.begin(), restarted.end(), adapter.port) != restarted.end();
        log_(fill(again ? tr("{}: период опроса изменён на {} с") : tr("{}: адаптер добавлен, период {} с"),
                  {adapter.port, shortestText(adapter.periodSeconds)}));
        startLoop(adapter, now);
    }
}

void Service::reloadOutputs(const ServiceConfig& before, const ServiceConfig& now) {
    if (now.alarm.command != before.alarm.command) {
        const std::unique_lock lock(outputsMutex_);
        if (command_)
            command_->setCommand(now.alarm.command);
        else if (!now.alarm.command.empty())
            command_ = std::make_unique<AlarmCommandRunner>(now.alarm.command, log_);
        log_(now.alarm.command.empty() ? std::string(tr("команда тревоги убрана"))
                                       : fill(tr("команда тревоги: {}"), {now.alarm.command.front()}));
    }
    // What MQTT announces depends on the sensors and the adapters too: it starts afresh when any of them
    // changed. The old connection ends first, so its `offline` never follows the new one's `online`.
    const bool mqttChanged = now.mqtt != before.mqtt ||
                             (now.mqtt && (now.sensors != before.sensors || now.adapters != before.adapters));
    if (mqttChanged) {
        std::unique_ptr<RoundPublisher> old;
        {
            const std::unique_lock lock(outputsMutex_);
            old = std::move(mqtt_);
        }
        if (old) old->stop();
        if (now.mqtt) {
            auto fresh = mqttPublisher(now, log_);
            const std::unique_lock lock(outputsMutex_);
            mqtt_ = std::move(fresh);
        }
        log_(now.mqtt ? tr("MQTT: соединение начато заново с новыми настройками") : tr("MQTT: выключен"));
    }
    if (now.http != before.http) {
        // The new address first: one that cannot be taken leaves the old one serving.
        if (auto server = startHttp(now.http)) {
            http_->stop();
            http_ = std::move(server);
            log_(fill(tr("HTTP: теперь на {}:{}"), {now.http.host, std::to_string(now.http.port)}));
        } else {
            log_(fill(tr("HTTP: остаётся на {}:{}"), {before.http.host, std::to_string(before.http.port)}));
        }
    }
}

bool Service::loopsAlive(std::chrono::steady_clock::duration within) const {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (const auto& loop : loops_)
        if (now - loop->heartbeat.load() > within.count()) return false;
    return true;
}

void Service::runAdapter(Loop& loop, std::vector<thermometer::Rom> expected) {
    const AdapterConfig& adapter = loop.adapter;
    thermometer::BusLoopOptions options;
    options.port = adapter.port;
    options.periodUs = adapter.periodUs;
    options.waitForAdapter = true;
    options.expected = std::move(expected);
    // The last status of each sensor on this adapter, so the log shows each change once.
    std::vector<std::pair<std::string, std::string>> statuses;
    thermometer::BusLoopHooks hooks;
    hooks.wallClockMs = wallClockMs;
    hooks.stopRequested = [this, &loop] {
        loop.heartbeat = std::chrono::steady_clock::now().time_since_epoch().count();
        return stopping_.load() || loop.stop.load();
    };
    hooks.onReading = [&](const thermometer::Reading& reading) {
        if (const auto sensor = state_.applyReading(adapter.port, reading)) {
            const std::shared_lock lock(outputsMutex_);
            if (command_) command_->publishReading(*sensor);
            if (mqtt_) mqtt_->publishReading(*sensor);
        }
    };
    hooks.onRound = [&](const thermometer::Round& round) { takeRound(adapter, round, statuses); };
    hooks.wanted = [this] { return state_.wanted(); };
    hooks.onEvent = [&](const std::string& line) { log_(adapter.port + ": " + line); };
    hooks.openFailureCause = platform::portOpenFailureCause;
    const auto end = thermometer::runBusLoop(options, hooks);
    if (end != thermometer::BusLoopEnd::stopped && !stopping_)
        log_(fill(tr("{}: опрос адаптера прекращён"), {adapter.port}));
}

void Service::publish(const RoundOutcome& outcome) {
    history_.publish(outcome);
    const std::shared_lock lock(outputsMutex_);
    if (command_) command_->publish(outcome);
    if (mqtt_) mqtt_->publish(outcome);
}

void Service::takeRound(const AdapterConfig& adapter, const thermometer::Round& round,
                        std::vector<std::pair<std::string, std::string>>& statuses) {
    const RoundOutcome outcome = state_.applyRound(adapter.port, round);
    for (const SensorSnapshot& s : outcome.sensors) {
        auto known =
            std::find_if(statuses.begin(), statuses.end(), [&](auto& p) { return p.first == s.rom; });
        if (known == statuses.end()) {
            statuses.emplace_back(s.rom, s.status);
            log_(fill(tr("{}: датчик {}: {}"), {adapter.port, sensorText(s.rom, s.name),
                                                s.celsius ? shortestText(*s.celsius) + " °C" : s.status}));
        } else if (known->second != s.status) {
            log_(fill(tr("{}: датчик {}: {} → {}"),
                      {adapter.port, sensorText(s.rom, s.name), known->second, s.status}));
            known->second = s.status;
        }
    }
    const auto config = this->config();
    for (const SensorMove& move : outcome.moves) {
        const SensorConfig* configured = config->sensor(move.rom);
        if (configured && configured->adapter && *configured->adapter != move.to)
            log_(fill(tr("датчик {} перешёл с адаптера {} на {}; в конфигурации указан {}"),
                      {sensorText(move.rom, move.name), move.from, move.to, *configured->adapter}));
        else
            log_(fill(tr("датчик {} перешёл с адаптера {} на {}"),
                      {sensorText(move.rom, move.name), move.from, move.to}));
    }
    for (const AlarmEvent& event : outcome.alarms) logAlarm(event);
    publish(outcome);
    if (!firstRoundDone_.exchange(true) && options_.onFirstRound) options_.onFirstRound();
    if (options_.onEveryRound) options_.onEveryRound();
}

void Service::logAlarm(const AlarmEvent& event) {
    if (event.kind == alarmKindName(AlarmKind::adapter)) {
        log_(fill(event.on ? tr("тревога adapter (порт адаптера не открыт) включена: адаптер {}")
                           : tr("тревога adapter (порт адаптера не открыт) снята: адаптер {}"),
                  {event.adapter}));
        return;
    }
    std::string line =
        fill(event.on ? tr("тревога {} ({}) включена: датчик {}") : tr("тревога {} ({}) снята: датчик {}"),
             {event.kind, alarmText(event.kind), sensorText(event.rom, event.name)});
    if (event.celsius) line += ", " + shortestText(*event.celsius) + " °C";
    log_(line);
}

}  // namespace zorvane::service
