#include "tools/service/service.h"

#include <algorithm>
#include <chrono>

#include "common/translate.h"
#include "platform/port_open_failure.h"
#include "thermometer/rom.h"
#include "tools/service/alarm_command.h"
#include "tools/service/mqtt_publisher.h"
#include "tools/service/number_text.h"
#include "zorvane_version.h"

namespace zorvane::service {
namespace {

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
    for (const auto& [rom, sensor] : config.sensors) options.configuredRoms.push_back(rom);
    options.log = [log](const std::string& line) { log("MQTT: " + line); };
    return std::make_unique<MqttRoundPublisher>(std::move(options));
}

}  // namespace

std::int64_t wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Service::Service(const ServiceConfig& config, ServiceOptions options, LogSink log)
    : config_(config),
      options_(std::move(options)),
      log_(std::move(log)),
      state_(config),
      history_(config.history, log_, wallClockMs),
      heartbeats_(std::make_unique<std::atomic<std::int64_t>[]>(config.adapters.size())) {}

Service::~Service() {
    stop();
}

bool Service::start() {
    http_ = std::make_unique<HttpServer>(
        HttpSources{state_, history_, config_.history.path, options_.pageDir, options_.chartJs, wallClockMs,
                    [this](const std::string& line) { log_("HTTP: " + line); }});
    std::string error;
    if (!http_->start(config_.http.host, config_.http.port, error)) {
        log_("HTTP: " + error);
        http_.reset();
        return false;
    }
    // The publishers each round goes to after the history; a new output adds itself here.
    if (!config_.alarm.command.empty())
        publishers_.push_back(std::make_unique<AlarmCommandRunner>(config_.alarm.command, log_));
    if (config_.mqtt) publishers_.push_back(mqttPublisher(config_, log_));

    log_(fill(tr("запущен: адаптеров {}, HTTP на {}:{}, история в {}"),
              {std::to_string(config_.adapters.size()), config_.http.host, std::to_string(config_.http.port),
               config_.history.path}));
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < config_.adapters.size(); ++i) {
        heartbeats_[i] = now;
        loops_.emplace_back([this, i] { runAdapter(config_.adapters[i], heartbeats_[i]); });
    }
    return true;
}

void Service::stop() {
    stopping_ = true;
    // HTTP ends while the bus loops finish their round in flight.
    std::thread httpStop([this] {
        if (http_) http_->stop();
    });
    for (auto& loop : loops_)
        if (loop.joinable()) loop.join();
    loops_.clear();
    httpStop.join();
    http_.reset();
    for (auto& publisher : publishers_) publisher->stop();
    publishers_.clear();
    history_.stop();
}

bool Service::loopsAlive(std::chrono::steady_clock::duration within) const {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < config_.adapters.size(); ++i)
        if (now - heartbeats_[i].load() > within.count()) return false;
    return true;
}

void Service::runAdapter(const AdapterConfig& adapter, std::atomic<std::int64_t>& heartbeat) {
    thermometer::BusLoopOptions options;
    options.port = adapter.port;
    options.periodUs = adapter.periodUs;
    options.waitForAdapter = true;
    // The sensors the configuration names are read from the first round on; the search that finds the
    // others follows it.
    for (const auto& [rom, sensor] : config_.sensors)
        options.expected.push_back(thermometer::parseRom(rom).rom);
    // The last status of each sensor on this adapter, so the log shows each change once.
    std::vector<std::pair<std::string, std::string>> statuses;
    thermometer::BusLoopHooks hooks;
    hooks.wallClockMs = wallClockMs;
    hooks.stopRequested = [this, &heartbeat] {
        heartbeat = std::chrono::steady_clock::now().time_since_epoch().count();
        return stopping_.load();
    };
    hooks.onReading = [&](const thermometer::Reading& reading) {
        if (const auto sensor = state_.applyReading(adapter.port, reading))
            for (auto& publisher : publishers_) publisher->publishReading(*sensor);
    };
    hooks.onRound = [&](const thermometer::Round& round) { takeRound(adapter, round, statuses); };
    hooks.onEvent = [&](const std::string& line) { log_(adapter.port + ": " + line); };
    hooks.openFailureCause = platform::portOpenFailureCause;
    const auto end = thermometer::runBusLoop(options, hooks);
    if (end != thermometer::BusLoopEnd::stopped && !stopping_)
        log_(fill(tr("{}: опрос адаптера прекращён"), {adapter.port}));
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
    for (const SensorMove& move : outcome.moves) {
        const SensorConfig* configured = config_.sensor(move.rom);
        if (configured && configured->adapter && *configured->adapter != move.to)
            log_(fill(tr("датчик {} перешёл с адаптера {} на {}; в конфигурации указан {}"),
                      {sensorText(move.rom, move.name), move.from, move.to, *configured->adapter}));
        else
            log_(fill(tr("датчик {} перешёл с адаптера {} на {}"),
                      {sensorText(move.rom, move.name), move.from, move.to}));
    }
    for (const AlarmEvent& event : outcome.alarms) logAlarm(event);
    history_.publish(outcome);
    for (auto& publisher : publishers_) publisher->publish(outcome);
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
