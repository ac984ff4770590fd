// The connection's thread runs libmosquitto's loop on the session it made; other threads only queue packets
// (threaded mode), which wakes that loop at once through the library's own socket pair. The connect itself
// is libmosquitto's blocking one, the only one that sends CONNECT properties, bounded by a deadline.
#include "tools/service/mqtt_connection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/translate.h"
#include "tools/service/mqtt_connect_deadline.h"
#include "tools/service/mqtt_tls_context.h"
#include "tools/service/socket_error_text.h"

namespace zorvane::service {
namespace {

constexpr int kQos = 1;
// The broker takes a connection for dead after 1.5 × this without a packet; a killed process closes its
// socket at once, so the Last Will goes out then, not after this.
constexpr int kKeepaliveSeconds = 30;
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLongestRetry = std::chrono::seconds(30);
// The TCP connection, the TLS handshake and the broker's CONNACK take milliseconds on a LAN and well under
// a second across the world; a broker that has given none of them by then is not answering.
constexpr auto kConnectLimit = std::chrono::seconds(10);
// The loop wakes at least this often to see a stop request while a connect is still under way.
constexpr int kLoopTimeoutMs = 200;
// A stop waits this long for the farewell and the DISCONNECT to leave.
constexpr auto kStopLimit = std::chrono::milliseconds(800);

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// A broker that closed or reset the connection before its CONNACK reads as one in the log, with TLS or
// without: libmosquitto itself gives both as a lost connection when it reads them.
std::string systemErrorText(int systemError) {
    if (systemError == 0 || connectionCutCode(systemError)) return tr("брокер разорвал соединение");
    return socketErrorText(systemError);
}

std::string errorText(int rc, int systemError) {
    switch (rc) {
        case MOSQ_ERR_ERRNO:
            return systemErrorText(systemError);
        case MOSQ_ERR_CONN_LOST:
            return systemErrorText(0);
        case MOSQ_ERR_KEEPALIVE:
            return tr("брокер перестал отвечать");
        default:
            return mosquitto_strerror(rc);
    }
}

std::string failureText(const TlsFailure& failure) {
    return failure.reason.empty() ? systemErrorText(failure.systemError) : "TLS: " + failure.reason;
}

std::string noAnswerText() {
    return fill(tr("брокер не ответил за {} с"), {std::to_string(kConnectLimit.count())});
}

}  // namespace

MqttConnection::MqttConnection(MqttConfig config, MqttMessage lastWill, MqttConnectionEvents events)
    : config_(std::move(config)),
      lastWill_(std::move(lastWill)),
      events_(std::move(events)),
      where_(config_.host + ":" + std::to_string(config_.port)) {
    initLibrary();
}

MqttConnection::~MqttConnection() {
    stop(std::nullopt);
}

void MqttConnection::start() {
    thread_ = std::thread([this] { run(); });
}

void MqttConnection::run() {
    auto retry = std::chrono::steady_clock::duration(kFirstRetry);
    while (!stopping_) {
        const auto connectBy = std::chrono::steady_clock::now() + kConnectLimit;
        if (openSession()) serve(connectBy);
        const bool wasUp = everConnected_;
        closeSession();
        if (stopping_) break;
        if (wasUp) retry = kFirstRetry;
        std::unique_lock lock(waitMutex_);
        wake_.wait_for(lock, retry, [this] { return stopping_.load(); });
        if (!wasUp) retry = std::min<std::chrono::steady_clock::duration>(retry * 2, kLongestRetry);
    }
}

bool MqttConnection::openSession() {
    everConnected_ = false;
    refused_ = false;
    mosquitto* session = mosquitto_new(config_.clientId.c_str(), true, this);
    if (!session) {
        note("mosquitto_new: " + errorText(MOSQ_ERR_ERRNO, errno));
        return false;
    }
    {
        // Other threads touch it only once connected_, which the CONNACK sets on this thread.
        std::lock_guard lock(sessionMutex_);
        session_ = session;
    }
    mosquitto_threaded_set(session, true);
    mosquitto_int_option(session, MOSQ_OPT_PROTOCOL_VERSION, mqtt5_ ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_int_option(session, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(session, onConnect);
    mosquitto_disconnect_callback_set(session, onDisconnect);
    mosquitto_publish_callback_set(session, onPublish);
    mosquitto_message_callback_set(session, onMessage);
    int rc = mosquitto_will_set(session, lastWill_.topic.c_str(), static_cast<int>(lastWill_.payload.size()),
                                lastWill_.payload.data(), kQos, lastWill_.retained);
    if (rc == MOSQ_ERR_SUCCESS && config_.username)
        rc = mosquitto_username_pw_set(session, config_.username->c_str(),
                                       config_.password ? config_.password->c_str() : nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        note(errorText(rc, errno));
        return false;
    }
    if (config_.tlsCa) {
        tls_ = std::make_unique<MqttTlsContext>();
        if (auto problem = tls_->attach(session, *config_.tlsCa, config_.host)) {
            note(*problem);
            return false;
        }
    }
    return connect(session) == MOSQ_ERR_SUCCESS;
}

int MqttConnection::connect(mosquitto* session) {
    mosquitto_property* properties = nullptr;
    if (mqtt5_)
        mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                     static_cast<std::uint32_t>(kMqttIncomingPacketLimit));
    int rc = MOSQ_ERR_SUCCESS;
    int systemError = 0;
    bool expired = false;
    {
        MqttConnectDeadline deadline(kConnectLimit);
        {
            std::lock_guard lock(waitMutex_);
            if (stopping_) {
                mosquitto_property_free_all(&properties);
                return MOSQ_ERR_NO_CONN;
            }
            connecting_ = &deadline;
        }
        rc = mosquitto_connect_bind_v5(session, config_.host.c_str(), config_.port, kKeepaliveSeconds,
                                       nullptr, properties);
        systemError = errno;
        expired = deadline.expired();
        std::lock_guard lock(waitMutex_);
        connecting_ = nullptr;
    }
    mosquitto_property_free_all(&properties);
    if (rc == MOSQ_ERR_SUCCESS || stopping_) return rc;
    if (rc == MOSQ_ERR_ERRNO && systemError == EINTR && expired)
        note(noAnswerText());
    else if (tls_ && tls_->failure())
        note(failureText(*tls_->failure()));
    else
        note(errorText(rc, systemError));
    return rc;
}

// Until the CONNACK, a TLS handshake that failed or a broker silent past the limit ends the session.
void MqttConnection::serve(std::chrono::steady_clock::time_point connectBy) {
    std::optional<std::chrono::steady_clock::time_point> stopDeadline;
    int rc = MOSQ_ERR_SUCCESS;
    while ((rc = mosquitto_loop(session_, kLoopTimeoutMs, 1)) == MOSQ_ERR_SUCCESS) {
        if (!everConnected_ && !refused_ && !stopping_) {
            if (tls_ && tls_->failure()) {
                note(failureText(*tls_->failure()));
                return;
            }
            if (std::chrono::steady_clock::now() > connectBy) {
                note(noAnswerText());
                return;
            }
        }
        if (!stopping_) continue;
        if (!stopDeadline) stopDeadline = std::chrono::steady_clock::now() + kStopLimit;
        if (!connected_ || std::chrono::steady_clock::now() > *stopDeadline) break;
    }
    const int systemError = errno;
    // A refusal was noted with its reason; a lost connection was logged as lost.
    if (!stopping_ && !everConnected_ && !refused_)
        note(tls_ && tls_->failure() ? failureText(*tls_->failure()) : errorText(rc, systemError));
}

void MqttConnection::closeSession() {
    const bool wasConnected = connected_.exchange(false);
    {
        std::lock_guard lock(sessionMutex_);
        if (session_) mosquitto_destroy(session_);
        session_ = nullptr;
    }
    tls_.reset();  // after the session, which held a reference to its context
    if (wasConnected && events_.disconnected) events_.disconnected();
}

void MqttConnection::note(const std::string& problem) {
    if (problem == lastProblem_) return;
    lastProblem_ = problem;
    if (events_.log)
        events_.log(fill(tr("нет связи с брокером {}: {}; попытки продолжаются"), {where_, problem}));
}

std::optional<int> MqttConnection::publish(const MqttMessage& message) {
    std::lock_guard lock(sessionMutex_);
    if (!session_ || !connected_) return std::nullopt;
    int mid = 0;
    const int rc =
        mosquitto_publish(session_, &mid, message.topic.c_str(), static_cast<int>(message.payload.size()),
                          message.payload.data(), kQos, message.retained);
    if (rc != MOSQ_ERR_SUCCESS) return std::nullopt;
    return mid;
}

bool MqttConnection::subscribe(const std::string& filter, int qos) {
    std::lock_guard lock(sessionMutex_);
    return session_ && connected_ &&
           mosquitto_subscribe(session_, nullptr, filter.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void MqttConnection::stop(const std::optional<MqttMessage>& farewell) {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(sessionMutex_);
        // Before the DISCONNECT, so its end is never logged as a connection lost.
        stopping_ = true;
        if (session_ && connected_) {
            if (farewell)
                mosquitto_publish(session_, nullptr, farewell->topic.c_str(),
                                  static_cast<int>(farewell->payload.size()), farewell->payload.data(), kQos,
                                  farewell->retained);
            mosquitto_disconnect(session_);
        }
    }
    {
        std::lock_guard lock(waitMutex_);
        if (connecting_) connecting_->endNow();
        wake_.notify_all();
    }
    thread_.join();
}

void MqttConnection::onConnect(mosquitto*, void* self, int rc) {
    auto* c = static_cast<MqttConnection*>(self);
    if (rc != 0) {
        c->refused_ = true;
        // libmosquitto gives a 3.1.1 broker's "unacceptable protocol version" as MQTT 5's code.
        if (c->mqtt5_ &&
            (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
            c->mqtt5_ = false;
            if (c->events_.log)
                c->events_.log(fill(tr("брокер {} не знает MQTT 5: дальше MQTT 3.1.1, в котором предел "
                                       "входящих сообщений брокеру не сообщить"),
                                    {c->where_}));
            return;
        }
        c->note(fill(tr("брокер отказал: {}"),
                     {c->mqtt5_ ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc)}));
        return;
    }
    c->everConnected_ = true;
    c->connected_ = true;
    c->lastProblem_.clear();
    if (c->events_.log) c->events_.log(fill(tr("соединение с брокером {}"), {c->where_}));
    if (c->events_.connected) c->events_.connected();
}

void MqttConnection::onDisconnect(mosquitto*, void* self, int) {
    auto* c = static_cast<MqttConnection*>(self);
    if (c->connected_.exchange(false)) {
        if (c->events_.log && !c->stopping_)
            c->events_.log(fill(tr("соединение с брокером {} потеряно"), {c->where_}));
        if (c->events_.disconnected) c->events_.disconnected();
    }
}

void MqttConnection::onPublish(mosquitto*, void* self, int mid) {
    auto* c = static_cast<MqttConnection*>(self);
    if (c->events_.acknowledged) c->events_.acknowledged(mid);
}

void MqttConnection::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* c = static_cast<MqttConnection*>(self);
    if (!c->events_.message || !message->topic) return;
    const auto size = static_cast<std::size_t>(std::max(message->payloadlen, 0));
    if (size > kMqttIncomingPacketLimit) {
        if (!c->oversizeLogged_ && c->events_.log)
            c->events_.log(
                fill(tr("сообщение на {} в {} байт длиннее {} байт: не принято, о следующих таких в "
                        "журнале не будет"),
                     {message->topic, std::to_string(size), std::to_string(kMqttIncomingPacketLimit)}));
        c->oversizeLogged_ = true;
        return;
    }
    const std::string payload(static_cast<const char*>(message->payload), message->payload ? size : 0);
    c->events_.message(message->topic, payload, message->retain);
}

}  // namespace zorvane::service
