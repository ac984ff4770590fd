// A bound on libmosquitto's blocking connect, which is the only one that sends the CONNECT properties
// (MQTT 5's maximum packet size among them): a broker's host that drops the SYN would hold it for the
// kernel's two minutes, and a stop with it. While a deadline lives, a timer signals the thread that made it
// once the limit has passed, or at once when another thread calls endNow(), and again every few
// milliseconds after, so each blocking system call of that thread (each address's connect) returns EINTR.
// The signal's handler does nothing and is installed without SA_RESTART; no other thread receives it.
// Windows has no signal that interrupts a blocking call (mqtt_connect_deadline_win32.cpp): there the connect
// is bounded by the system's own TCP connect timeout (21 s by default) and a stop waits for it.
#pragma once

#include <chrono>

namespace zorvane::service {

class MqttConnectDeadline {
  public:
    explicit MqttConnectDeadline(std::chrono::milliseconds limit);
    // Disarms; a signal already due has been taken by then, so none reaches a later call.
    ~MqttConnectDeadline();
    MqttConnectDeadline(const MqttConnectDeadline&) = delete;
    MqttConnectDeadline& operator=(const MqttConnectDeadline&) = delete;

    // From any thread: the calls give up now.
    void endNow();
    // The limit passed (not endNow()).
    bool expired() const;

  private:
    void arm(std::chrono::nanoseconds first);

    void* timer_ = nullptr;  // the POSIX timer (glibc's timer_t)
    bool armed_ = false;     // the timer exists; without it the connect is unbounded, as libmosquitto has it
    std::chrono::steady_clock::time_point limitAt_;
};

}  // namespace zorvane::service
