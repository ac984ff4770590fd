// zorvaned's MQTT output: each sensor's state as soon as it is read (and after a round, the state of every
// sensor the round did not read), its alarm state when it changed, the Home Assistant discovery configs,
// and `online` on BASE/status. The bus loops hand each reading and round over and go on; a thread of the
// publisher's own sends what is waiting, at most one message per topic, so a broker that is away or slow
// costs the readings nothing and gets no backlog when it is back: on each connection the configs, `online`
// and every sensor's latest state go once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/service/mqtt_config.h"
#include "tools/service/mqtt_connection.h"
#include "tools/service/mqtt_messages.h"
#include "tools/service/mqtt_outbox.h"
#include "tools/service/sensor_snapshot.h"

namespace zorvane::service {

struct MqttAdapter {
    std::string port;  // as the snapshots name it
    double periodSeconds = 0;
};

struct MqttPublisherOptions {
    MqttConfig config;
    std::string version;                          // the program's
    std::string supportUrl;                       // the project's, in each config's origin block
    std::optional<std::string> configurationUrl;  // [http] public_url, the device's link
    std::vector<MqttAdapter> adapters;            // every configured adapter
    std::vector<std::string> configuredKeys;      // the sensors the configuration names, by key()
    // A configured sensor's `id` by its ROM code, where it has one.
    std::map<std::string, std::string> placeOf;
    std::function<void(const std::string&)> log;  // one line per event, without a prefix
};

class MqttPublisher {
  public:
    // Starts connecting at once.
    explicit MqttPublisher(MqttPublisherOptions options);
    // Sends `offline` (retained) when connected and disconnects, within about a second.
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // One adapter's round, on its bus loop's thread: copies the snapshots and returns without waiting on
    // the broker. `adapterUp`: the port was open for the round, so the sensors it gave are all the bus has.
    void offerRound(const std::string& adapter, bool adapterUp, const std::vector<SensorSnapshot>& sensors);
    // One sensor just read, on its bus loop's thread, before its round ends: its state goes now, and the
    // round's end sends no second one for the same reading.
    void offerReading(const SensorSnapshot& sensor);

  private:
    void run();
    void queueEverything();
    void offerSensor(const SensorSnapshot& sensor);
    void queueConfigs(const SensorSnapshot& sensor, bool always);
    void queueAdapterConfigs();
    void queueRemovals();
    bool removalsDue() const;
    bool clearsSettled() const;
    bool clearsDue() const;
    int expireAfterSeconds(const std::string& adapter) const;
    void onMessage(const std::string& topic, const std::string& payload, bool retained);

    const MqttPublisherOptions options_;
    const MqttIdentity identity_;
    const bool discovery_;

    std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    MqttOutbox outbox_;
    std::map<std::string, SensorSnapshot> latest_;                 // by ROM
    std::map<std::string, std::optional<std::string>> alarmSent_;  // the alarm state last queued, by ROM
    std::map<std::string, std::string> stateSent_;                 // the state payload last queued, by ROM
    std::map<std::string, std::vector<std::string>> configsSent_;  // the config payloads last queued, by ROM
    std::set<std::string> present_;                                // configured, or read in this run
    std::set<std::string> adaptersUp_;                  // adapters that had a round with their port open
    std::map<std::string, bool> adapterState_;          // each adapter's port open in its last round, by port
    std::map<std::string, AnnouncedEntity> announced_;  // config topic -> entity, as the broker kept them
    // An entity's retained topics go only once its empty config is at the broker and Home Assistant has had
    // a moment to let go of it, so nothing is listening when they are emptied.
    struct PendingClears {
        std::uint64_t session = 0;
        std::vector<std::string> configTopics;
        std::vector<MqttMessage> clears;
        std::optional<std::chrono::steady_clock::time_point> dueAt;
    };
    std::optional<PendingClears> pendingClears_;
    bool connected_ = false;
    bool syncDue_ = false;     // a new connection: subscribe and send everything
    bool configsDue_ = false;  // Home Assistant restarted
    bool birthRefusedLogged_ = false;
    std::uint64_t session_ = 0;
    bool stopping_ = false;

    MqttConnection connection_;
    std::thread thread_;
};

}  // namespace zorvane::service
