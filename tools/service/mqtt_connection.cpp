// The connection's thread runs libmosquitto's loop on the session it made; other threads only queue packets
// (threaded mode), which wakes that loop at once through the library's own socket pair.
#include "tools/service/mqtt_connection.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zorvane::service {
namespace {

constexpr int kQos = 1;
// The broker takes a connection for dead after 1.5 × this without a packet; a killed process closes its
// socket at once, so the Last Will goes out then, not after this.
constexpr int kKeepaliveSeconds = 30;
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLongestRetry = std::chrono::seconds(30);
// The loop wakes at least this often to see a stop request while a connect is still under way.
constexpr int kLoopTimeoutMs = 200;
// A stop waits this long for the farewell and the DISCONNECT to leave.
constexpr auto kStopLimit = std::chrono::milliseconds(800);

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string errorText(int rc) {
    return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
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
        if (openSession()) {
            std::optional<std::chrono::steady_clock::time_point> stopDeadline;
            int rc = MOSQ_ERR_SUCCESS;
            while ((rc = mosquitto_loop(session_, kLoopTimeoutMs, 1)) == MOSQ_ERR_SUCCESS) {
                if (!stopping_) continue;
                if (!stopDeadline) stopDeadline = std::chrono::steady_clock::now() + kStopLimit;
                if (!connected_ || std::chrono::steady_clock::now() > *stopDeadline) break;
            }
            // A refusal was noted with its reason; a lost connection was logged as lost.
            if (!stopping_ && !everConnected_ && !refused_) note(errorText(rc));
        }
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
    std::lock_guard lock(sessionMutex_);
    everConnected_ = false;
    refused_ = false;
    session_ = mosquitto_new(config_.clientId.c_str(), true, this);
    if (!session_) {
        note("mosquitto_new: " + errorText(MOSQ_ERR_ERRNO));
        return false;
    }
    mosquitto_threaded_set(session_, true);
    mosquitto_int_option(session_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(session_, onConnect);
    mosquitto_disconnect_callback_set(session_, onDisconnect);
    mosquitto_publish_callback_set(session_, onPublish);
    mosquitto_message_callback_set(session_, onMessage);
    int rc = mosquitto_will_set(session_, lastWill_.topic.c_str(), static_cast<int>(lastWill_.payload.size()),
                                lastWill_.payload.data(), kQos, lastWill_.retained);
    if (rc == MOSQ_ERR_SUCCESS && config_.username)
        rc = mosquitto_username_pw_set(session_, config_.username->c_str(),
                                       config_.password ? config_.password->c_str() : nullptr);
    if (rc == MOSQ_ERR_SUCCESS && config_.tlsCa)
        rc = mosquitto_tls_set(session_, config_.tlsCa->c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect_async(session_, config_.host.c_str(), config_.port, kKeepaliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        note(errorText(rc));
        return false;
    }
    return true;
}

void MqttConnection::closeSession() {
    const bool wasConnected = connected_.exchange(false);
    {
        std::lock_guard lock(sessionMutex_);
        if (session_) mosquitto_destroy(session_);
        session_ = nullptr;
    }
    if (wasConnected && events_.disconnected) events_.disconnected();
}

void MqttConnection::note(const std::string& problem) {
    if (problem == lastProblem_) return;
    lastProblem_ = problem;
    if (events_.log)
        events_.log("нет связи с брокером " + where_ + ": " + problem + "; попытки продолжаются");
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
        if (session_ && connected_) {
            if (farewell)
                mosquitto_publish(session_, nullptr, farewell->topic.c_str(),
                                  static_cast<int>(farewell->payload.size()), farewell->payload.data(), kQos,
                                  farewell->retained);
            mosquitto_disconnect(session_);
        }
        stopping_ = true;
    }
    {
        std::lock_guard lock(waitMutex_);
        wake_.notify_all();
    }
    thread_.join();
}

void MqttConnection::onConnect(mosquitto*, void* self, int rc) {
    auto* c = static_cast<MqttConnection*>(self);
    if (rc != 0) {
        c->refused_ = true;
        c->note(std::string("брокер отказал: ") + mosquitto_connack_string(rc));
        return;
    }
    c->everConnected_ = true;
    c->connected_ = true;
    c->lastProblem_.clear();
    if (c->events_.log) c->events_.log("соединение с брокером " + c->where_);
    if (c->events_.connected) c->events_.connected();
}

void MqttConnection::onDisconnect(mosquitto*, void* self, int) {
    auto* c = static_cast<MqttConnection*>(self);
    if (c->connected_.exchange(false)) {
        if (c->events_.log && !c->stopping_)
            c->events_.log("соединение с брокером " + c->where_ + " потеряно");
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
    const std::string payload(static_cast<const char*>(message->payload),
                              message->payload ? static_cast<std::size_t>(message->payloadlen) : 0);
    c->events_.message(message->topic, payload, message->retain);
}

}  // namespace zorvane::service
