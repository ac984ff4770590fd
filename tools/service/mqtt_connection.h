// One connection to the broker through libmosquitto, kept up by a thread of its own: connect with the Last
// Will (`offline`, retained, on BASE/status), TLS and credentials from the configuration; when it fails or
// drops, wait 1 s, then twice as long each time up to 30 s, and connect afresh with a new client instance,
// so nothing queued for the old connection is ever sent late. No libmosquitto error ends the retries.
// MQTT 5, so the broker is told the largest packet it may send us and keeps anything larger to itself; a
// broker that knows only 3.1.1 is then spoken to in 3.1.1. A connection not accepted within 10 s, or whose
// TLS handshake failed, is given up like a refused one, with its reason logged.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/service/mqtt_config.h"
#include "tools/service/mqtt_messages.h"

struct mosquitto;
struct mosquitto_message;

namespace zorvane::service {

class MqttConnectDeadline;
class MqttTlsContext;

// The largest packet the broker may send: far above any discovery config of any device, far below what
// would matter to the service's memory. A larger message never reaches it from an MQTT 5 broker, and is
// dropped unread when one speaking 3.1.1 sends it.
inline constexpr std::size_t kMqttIncomingPacketLimit = 64 * 1024;

// Called on the connection's thread; they must not call back into the connection.
struct MqttConnectionEvents {
    std::function<void()> connected;
    std::function<void()> disconnected;
    std::function<void(int mid)> acknowledged;
    std::function<void(const std::string& topic, const std::string& payload, bool retained)> message;
    std::function<void(const std::string& line)> log;  // Russian, one line per change of state, without
                                                       // a prefix: the service adds "MQTT: "
};

class MqttConnection {
  public:
    MqttConnection(MqttConfig config, MqttMessage lastWill, MqttConnectionEvents events);
    ~MqttConnection();
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    void start();
    // QoS 1. The packet id, or none when there is no connection to send it on. Never waits on the network.
    std::optional<int> publish(const MqttMessage& message);
    bool subscribe(const std::string& filter, int qos);
    // Sends `farewell` when connected, disconnects, and ends the thread (within about a second).
    void stop(const std::optional<MqttMessage>& farewell);

  private:
    void run();
    bool openSession();
    int connect(mosquitto* session);
    void serve(std::chrono::steady_clock::time_point connectBy);
    void closeSession();
    void note(const std::string& problem);
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

    const MqttConfig config_;
    const MqttMessage lastWill_;
    const MqttConnectionEvents events_;
    const std::string where_;  // "host:port" for the log

    std::mutex sessionMutex_;  // guards session_ against its replacement
    mosquitto* session_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stopping_{false};
    // Only the connection's thread touches these.
    bool everConnected_ = false;  // this session reached CONNACK
    bool refused_ = false;        // this session's CONNACK refused it
    bool mqtt5_ = true;           // until a broker says it knows only 3.1.1
    bool oversizeLogged_ = false;
    std::unique_ptr<MqttTlsContext> tls_;  // this session's, with TLS
    std::string lastProblem_;  // the last failure logged, so a retry that fails alike stays silent

    std::mutex waitMutex_;  // guards connecting_ and the retry's wait
    std::condition_variable wake_;
    MqttConnectDeadline* connecting_ = nullptr;  // while the blocking connect runs
    std::thread thread_;
};

}  // namespace zorvane::service
