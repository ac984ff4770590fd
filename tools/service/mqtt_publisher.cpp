// The publisher's thread waits for work while connected, takes what the outbox releases and hands it to
// the connection; the connection's callbacks only update the state here and wake that thread.
#include "tools/service/mqtt_publisher.h"

#include <algorithm>
#include <cmath>

#include "common/translate.h"

namespace zorvane::service {
namespace {

// Home Assistant marks a sensor unavailable after this many periods without a state.
constexpr double kExpirePeriods = 3;
// Home Assistant says `online` or `offline` on its status topic; anything longer is someone else's.
constexpr std::size_t kBirthPayloadLimit = 16;
// Home Assistant takes an empty config in, removes the entity and stops listening to its topics within
// milliseconds; a second leaves room for a busy one.
constexpr auto kLetGo = std::chrono::seconds(1);

bool isConfigTopic(const MqttIdentity& identity, const std::string& topic) {
    for (const char* component : {"/sensor/", "/binary_sensor/"}) {
        const std::string head = identity.discoveryPrefix + component;
        if (topic.compare(0, head.size(), head) == 0 && topic.size() > 7 &&
            topic.compare(topic.size() - 7, 7, "/config") == 0)
            return true;
    }
    return false;
}

}  // namespace

MqttPublisher::MqttPublisher(MqttPublisherOptions options)
    : options_(std::move(options)),
      identity_{options_.config.baseTopic, options_.config.discoveryPrefix, options_.version,
                options_.supportUrl, options_.configurationUrl},
      discovery_(!options_.config.discoveryPrefix.empty()),
      present_(options_.configuredKeys.begin(), options_.configuredKeys.end()),
      connection_(options_.config, MqttMessage{statusTopic(identity_), kOffline, true},
                  MqttConnectionEvents{
                      [this] {
                          std::lock_guard lock(mutex_);
                          connected_ = true;
                          syncDue_ = true;
                          ++session_;
                          outbox_ = MqttOutbox{};
                          wake_.notify_all();
                      },
                      [this] {
                          std::lock_guard lock(mutex_);
                          connected_ = false;
                          outbox_.connectionLost();
                      },
                      [this](int mid) {
                          std::lock_guard lock(mutex_);
                          outbox_.acknowledged(mid);
                          wake_.notify_all();
                      },
                      [this](const std::string& topic, const std::string& payload, bool retained) {
                          onMessage(topic, payload, retained);
                      },
                      options_.log,
                  }) {
    thread_ = std::thread([this] { run(); });
    connection_.start();
}

MqttPublisher::~MqttPublisher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }
    thread_.join();
    connection_.stop(MqttMessage{statusTopic(identity_), kOffline, true});
}

void MqttPublisher::offerRound(const std::string& adapter, bool adapterUp,
                               const std::vector<SensorSnapshot>& sensors) {
    std::lock_guard lock(mutex_);
    if (adapterUp) adaptersUp_.insert(adapter);
    const auto known = adapterState_.find(adapter);
    if (known == adapterState_.end() || known->second != adapterUp) {
        adapterState_[adapter] = adapterUp;
        outbox_.put(adapterStatusMessage(identity_, adapter, adapterUp));
    }
    for (const auto& sensor : sensors) offerSensor(sensor);
    wake_.notify_all();
}

void MqttPublisher::offerReading(const SensorSnapshot& sensor) {
    std::lock_guard lock(mutex_);
    offerSensor(sensor);
    wake_.notify_all();
}

void MqttPublisher::offerSensor(const SensorSnapshot& sensor) {
    // The configs go when a sensor first shows, and again when what they say of it changed: a configured
    // sensor listed before any bus had shown it gets its adapter once found, a sensor its display
    // precision once its resolution is known.
    latest_.insert_or_assign(sensor.key(), sensor);
    present_.insert(sensor.key());
    if (discovery_) queueConfigs(sensor, false);
    // A reading offered as it came is in the round again: the same state goes once.
    MqttMessage state = stateMessage(identity_, sensor);
    auto& sent = stateSent_[sensor.key()];
    if (sent != state.payload) {
        sent = state.payload;
        outbox_.put(std::move(state));
    }
    auto alarm = alarmSent_.find(sensor.key());
    if (alarm == alarmSent_.end() || alarm->second != sensor.alarm) {
        outbox_.put(alarmMessage(identity_, sensor));
        alarmSent_[sensor.key()] = sensor.alarm;
    }
}

void MqttPublisher::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto ready = [this] {
            return stopping_ || (connected_ && (syncDue_ || configsDue_ || outbox_.hasReady() ||
                                                removalsDue() || clearsSettled() || clearsDue()));
        };
        if (pendingClears_ && pendingClears_->dueAt)
            wake_.wait_until(lock, *pendingClears_->dueAt, ready);
        else
            wake_.wait(lock, ready);
        if (stopping_) return;
        // The next connection learns again from the broker what is left to remove.
        if (pendingClears_ && (!connected_ || pendingClears_->session != session_)) pendingClears_.reset();
        if (!connected_) continue;
        const bool subscribe = syncDue_;
        if (syncDue_) queueEverything();
        if (configsDue_) {
            queueAdapterConfigs();
            for (const auto& [key, sensor] : latest_) queueConfigs(sensor, true);
        }
        syncDue_ = configsDue_ = false;
        if (removalsDue()) queueRemovals();
        if (clearsSettled()) pendingClears_->dueAt = std::chrono::steady_clock::now() + kLetGo;
        if (clearsDue()) {
            for (auto& message : pendingClears_->clears) outbox_.put(std::move(message));
            pendingClears_.reset();
        }
        const auto session = session_;
        const auto batch = outbox_.take();
        lock.unlock();

        if (subscribe && discovery_) {
            connection_.subscribe(homeAssistantStatusTopic(identity_), 1);
            for (const auto& filter : discoveryFilters(identity_)) connection_.subscribe(filter, 0);
        }
        for (const auto& message : batch) {
            const auto mid = connection_.publish(message);
            std::lock_guard relock(mutex_);
            if (session != session_) break;  // a new connection sends everything itself
            if (mid)
                outbox_.sent(message.topic, *mid);
            else
                outbox_.notSent(message.topic);
        }
        lock.lock();
    }
}

// A new connection: the configs first, then `online`, each adapter's state, then every sensor's latest
// state and alarm state.
void MqttPublisher::queueEverything() {
    if (discovery_) {
        queueAdapterConfigs();
        for (const auto& [key, sensor] : latest_) queueConfigs(sensor, true);
    }
    outbox_.put({statusTopic(identity_), kOnline, true});
    for (const auto& [adapter, up] : adapterState_) outbox_.put(adapterStatusMessage(identity_, adapter, up));
    for (const auto& [key, sensor] : latest_) {
        outbox_.put(stateMessage(identity_, sensor));
        outbox_.put(alarmMessage(identity_, sensor));
        alarmSent_[key] = sensor.alarm;
    }
}

// `always`: a new connection or Home Assistant's restart; else only configs that changed go.
void MqttPublisher::queueConfigs(const SensorSnapshot& sensor, bool always) {
    auto messages = discoveryMessages(identity_, sensor, expireAfterSeconds(sensor.adapter));
    std::vector<std::string> payloads;
    for (const auto& message : messages) payloads.push_back(message.payload);
    auto& sent = configsSent_[sensor.key()];
    if (!always && sent == payloads) return;
    sent = std::move(payloads);
    for (auto& message : messages) outbox_.put(std::move(message));
}

void MqttPublisher::queueAdapterConfigs() {
    for (const auto& adapter : options_.adapters)
        outbox_.put(adapterDiscoveryMessage(identity_, adapter.port));
}

// Only once every adapter has shown its bus is a ROM known to be gone; until then a config waits.
bool MqttPublisher::removalsDue() const {
    if (!discovery_ || announced_.empty()) return false;
    for (const auto& adapter : options_.adapters)
        if (adaptersUp_.count(adapter.port) == 0) return false;
    return true;
}

// A sensor in neither the configuration nor on the bus, and an adapter no longer configured, go: their
// configs now, their retained topics once Home Assistant has let go of them.
void MqttPublisher::queueRemovals() {
    std::set<std::string> configuredAdapters;
    for (const auto& adapter : options_.adapters) configuredAdapters.insert(adapterId(adapter.port));
    PendingClears clears{session_, {}, {}, std::nullopt};
    std::set<std::string> cleared;
    std::set<std::string> goneSensors, goneAdapters;
    for (const auto& [topic, entity] : announced_) {
        const bool sensor = entity.kind == AnnouncedEntity::Kind::sensor;
        if (sensor ? present_.contains(entity.id) : configuredAdapters.contains(entity.id)) continue;
        outbox_.put(configRemoval(topic));
        clears.configTopics.push_back(topic);
        for (auto& message : retainedTopicRemovals(identity_, entity))
            if (cleared.insert(message.topic).second) clears.clears.push_back(std::move(message));
        (sensor ? goneSensors : goneAdapters).insert(entity.id);
    }
    announced_.clear();
    if (!clears.configTopics.empty()) {
        if (pendingClears_)  // an earlier removal's topics still wait: they go with these
            for (auto& message : pendingClears_->clears)
                if (cleared.insert(message.topic).second) clears.clears.push_back(std::move(message));
        pendingClears_ = std::move(clears);
    }
    if (options_.log) {
        for (const auto& key : goneSensors) {
            // Its code's entities make way for its place's, which its `id` gave it.
            const auto place = options_.placeOf.find(key);
            if (place != options_.placeOf.end())
                options_.log(
                    fill(tr("датчик {} теперь под местом {}: его прежние сущности убраны из Home Assistant"),
                         {key, place->second}));
            else
                options_.log(
                    fill(tr("датчика {} нет ни в настройке, ни на шине: убран из Home Assistant"), {key}));
        }
        for (const auto& id : goneAdapters)
            options_.log(fill(tr("адаптера {} нет в настройке: убран из Home Assistant"), {id}));
    }
}

bool MqttPublisher::clearsSettled() const {
    if (!pendingClears_ || pendingClears_->dueAt) return false;
    return std::all_of(pendingClears_->configTopics.begin(), pendingClears_->configTopics.end(),
                       [this](const std::string& topic) { return outbox_.settled(topic); });
}

bool MqttPublisher::clearsDue() const {
    return pendingClears_ && pendingClears_->dueAt &&
           std::chrono::steady_clock::now() >= *pendingClears_->dueAt;
}

// A sensor on no adapter yet (configured, not found) expires after the longest period's three.
int MqttPublisher::expireAfterSeconds(const std::string& adapter) const {
    double period = 0;
    for (const auto& a : options_.adapters) {
        if (a.port == adapter) return static_cast<int>(std::ceil(kExpirePeriods * a.periodSeconds));
        period = std::max(period, a.periodSeconds);
    }
    return static_cast<int>(std::ceil(kExpirePeriods * period));
}

void MqttPublisher::onMessage(const std::string& topic, const std::string& payload, bool retained) {
    std::lock_guard lock(mutex_);
    if (!discovery_) return;
    if (topic == homeAssistantStatusTopic(identity_)) {
        if (payload.size() > kBirthPayloadLimit) {
            if (!birthRefusedLogged_ && options_.log)
                options_.log(
                    fill(tr("на {} пришло {} байт вместо online или offline: не принято, о следующих "
                            "таких в журнале не будет"),
                         {topic, std::to_string(payload.size())}));
            birthRefusedLogged_ = true;
            return;
        }
        // A retained `online` is an old announcement, delivered at every subscription: the configs of this
        // connection are on their way already.
        configsDue_ = configsDue_ || (payload == kOnline && !retained);
    } else if (!payload.empty() && isConfigTopic(identity_, topic)) {
        if (const auto entity = announcedEntity(identity_, payload))
            announced_.insert_or_assign(topic, *entity);
    }
    wake_.notify_all();
}

}  // namespace zorvane::service
