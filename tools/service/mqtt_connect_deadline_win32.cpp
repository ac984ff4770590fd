// No signal interrupts a blocking Winsock call, and libmosquitto's blocking connect makes its socket out of
// reach: the limit is only told, once the connect has returned.
#include "tools/service/mqtt_connect_deadline.h"

namespace zorvane::service {

MqttConnectDeadline::MqttConnectDeadline(std::chrono::milliseconds limit)
    : limitAt_(std::chrono::steady_clock::now() + limit) {}

MqttConnectDeadline::~MqttConnectDeadline() = default;

void MqttConnectDeadline::endNow() {}

bool MqttConnectDeadline::expired() const {
    return std::chrono::steady_clock::now() >= limitAt_;
}

void MqttConnectDeadline::arm(std::chrono::nanoseconds) {}

}  // namespace zorvane::service
