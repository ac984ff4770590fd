// The messages waiting for the broker, at most one per topic: a newer state replaces the one not yet sent,
// and a topic whose last message is still unacknowledged sends nothing more until the broker answers. So
// the queue never holds more than one message per sensor and kind, however long the broker is away or slow.
// Not locked: the publisher guards it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/service/mqtt_messages.h"

namespace zorvane::service {

class MqttOutbox {
  public:
    // Queues `message`, replacing one waiting on the same topic (which keeps its place in the order).
    void put(MqttMessage message);
    // The messages to send now, in the order their topics were first queued: those whose topic has no
    // message in flight. They are in flight from here on.
    std::vector<MqttMessage> take();
    bool hasReady() const;
    std::size_t waiting() const { return pending_.size(); }
    // Nothing is waiting or in flight on `topic`: what was queued on it last, the broker has.
    bool settled(const std::string& topic) const {
        return !pending_.contains(topic) && !inFlight_.contains(topic);
    }

    // The broker's packet id of a message taken from here, once the client has it.
    void sent(const std::string& topic, int mid);
    // The client could not send it (no connection): the topic is free again; the message is dropped, as the
    // next connection sends every sensor's latest anyway.
    void notSent(const std::string& topic);
    // The broker acknowledged `mid` (it may come before sent() has recorded it).
    void acknowledged(int mid);
    // The connection ended: what was in flight will never be acknowledged.
    void connectionLost();

  private:
    std::vector<std::string> order_;
    std::map<std::string, MqttMessage> pending_;
    std::set<std::string> inFlight_;
    std::map<int, std::string> byMid_;
    std::set<int> earlyAcks_;
};

}  // namespace zorvane::service
