// A subscriber for the MQTT tests: connects to the test's broker, subscribes to filters (retained messages
// included) and keeps every message it receives with its arrival time, for the test to wait on and count.
#pragma once

#include <mosquitto.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/broker_child.h"

namespace zorvane::testing {

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    // The broker sets this only on a stored message sent because of a new subscription; a live
    // publish arrives with false even if its sender asked for retention.
    bool retained = false;
    std::chrono::system_clock::time_point at;
};

// libmosquitto runs the callbacks on its own network thread while the test thread reads, so
// `messages_` and `subscribed_` are touched only under `mutex_`. `filters_` needs no lock: it is
// filled before that thread starts and not changed afterwards.
class MqttObserver {
  public:
    struct Login {
        std::string username, password, caPath;
    };

    // Returns before the connection is up, so a test that must not miss a live message calls
    // waitSubscribed() before publishing.
    MqttObserver(int port, std::vector<std::string> filters, Login login = {})
        : filters_(std::move(filters)) {
        mosquitto_lib_init();
        client_ = mosquitto_new(nullptr, true, this);
        if (!login.username.empty())
            mosquitto_username_pw_set(client_, login.username.c_str(), login.password.c_str());
        if (!login.caPath.empty())
            mosquitto_tls_set(client_, login.caPath.c_str(), nullptr, nullptr, nullptr, nullptr);
        // Subscribing here rather than once after the connect repeats it on each reconnect, which
        // a clean session needs because the broker forgets its subscriptions.
        mosquitto_connect_callback_set(client_, [](mosquitto* m, void* self, int rc) {
            auto* o = static_cast<MqttObserver*>(self);
            if (rc != 0) return;
            for (const auto& f : o->filters_) mosquitto_subscribe(m, nullptr, f.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            auto* o = static_cast<MqttObserver*>(self);
            std::lock_guard lock(o->mutex_);
            ++o->subscribed_;
        });
        mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* o = static_cast<MqttObserver*>(self);
            std::lock_guard lock(o->mutex_);
            // The library frees the message after the callback, hence the copies; a zero-length
            // payload may come as null and is kept as an empty string.
            o->messages_.push_back(
                {m->topic, std::string(static_cast<const char*>(m->payload), m->payload ? m->payloadlen : 0),
                 m->retain, std::chrono::system_clock::now()});
        });
        mosquitto_reconnect_delay_set(client_, 1, 1, false);
        mosquitto_connect_async(client_, "127.0.0.1", port, 30);
        mosquitto_loop_start(client_);
    }
    ~MqttObserver() {
        // The order matters: the disconnect lets the network loop finish, the unforced stop joins
        // its thread, and only then can the client go without a callback still using this object.
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    MqttObserver(const MqttObserver&) = delete;
    MqttObserver& operator=(const MqttObserver&) = delete;

    // True once the broker acknowledged every subscription of the first connection.
    bool waitSubscribed() {
        // Each filter is its own request, so three filters need three acknowledgements; a
        // reconnect adds more, hence `>=`.
        return waitUntil([&] {
            std::lock_guard lock(mutex_);
            return subscribed_ >= static_cast<int>(filters_.size());
        });
    }

    std::vector<ReceivedMessage> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<ReceivedMessage> on(const std::string& topic) const {
        std::vector<ReceivedMessage> found;
        for (auto& m : messages())
            if (m.topic == topic) found.push_back(m);
        return found;
    }
    // Waits until `count` messages on `topic` have come; true when they did.
    bool waitFor(const std::string& topic, std::size_t count = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        // Messages already kept since the start or the last clear() count too. on() takes
        // `mutex_`, which is not recursive, so it must not be held here.
        return waitUntil([&] { return on(topic).size() >= count; }, limit);
    }
    bool waitFor(const std::function<bool(const ReceivedMessage&)>& match,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        return waitUntil(
            [&] {
                // `match` runs on a copy without the lock and sees the same messages again at each
                // poll, so it should not keep a tally.
                for (const auto& m : messages())
                    if (match(m)) return true;
                return false;
            },
            limit);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

  private:
    std::vector<std::string> filters_;
    mosquitto* client_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<ReceivedMessage> messages_;
    int subscribed_ = 0;
};

}  // namespace zorvane::testing
