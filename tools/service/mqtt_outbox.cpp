// The outbox's order is a list of topics; a taken topic leaves it and comes back when queued again.
#include "tools/service/mqtt_outbox.h"

#include <algorithm>

namespace zorvane::service {

void MqttOutbox::put(MqttMessage message) {
    const std::string topic = message.topic;
    if (pending_.insert_or_assign(topic, std::move(message)).second) order_.push_back(topic);
}

std::vector<MqttMessage> MqttOutbox::take() {
    std::vector<MqttMessage> ready;
    std::vector<std::string> kept;
    for (const auto& topic : order_) {
        if (inFlight_.count(topic) != 0) {
            kept.push_back(topic);
            continue;
        }
        auto entry = pending_.find(topic);
        ready.push_back(std::move(entry->second));
        pending_.erase(entry);
        inFlight_.insert(topic);
    }
    order_ = std::move(kept);
    return ready;
}

bool MqttOutbox::hasReady() const {
    return std::any_of(order_.begin(), order_.end(), [&](const auto& t) { return inFlight_.count(t) == 0; });
}

void MqttOutbox::sent(const std::string& topic, int mid) {
    if (earlyAcks_.erase(mid) != 0) {
        inFlight_.erase(topic);
        return;
    }
    byMid_[mid] = topic;
}

void MqttOutbox::notSent(const std::string& topic) {
    inFlight_.erase(topic);
}

void MqttOutbox::acknowledged(int mid) {
    const auto entry = byMid_.find(mid);
    if (entry == byMid_.end()) {
        earlyAcks_.insert(mid);
        return;
    }
    inFlight_.erase(entry->second);
    byMid_.erase(entry);
}

void MqttOutbox::connectionLost() {
    inFlight_.clear();
    byMid_.clear();
    earlyAcks_.clear();
}

}  // namespace zorvane::service
