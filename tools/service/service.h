// zorvaned as a whole: one bus loop per configured adapter, each on its own thread, handing its rounds to
// the state table and from there to every publisher (the history, the alarm command and any later one,
// such as MQTT); the HTTP server reads the state table and the history. start() and stop() are called from
// the main thread; stop() returns once every thread has ended and the history is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/service/history_writer.h"
#include "tools/service/http_server.h"
#include "tools/service/round_publisher.h"
#include "tools/service/service_config.h"
#include "tools/service/service_log.h"
#include "tools/service/state_table.h"

namespace zorvane::service {

struct ServiceOptions {
    std::string pageDir;
    std::string chartJs;
    std::function<void()> onFirstRound;  // once, after the first round of the service (READY)
    std::function<void()> onEveryRound;  // after every round of any adapter (the watchdog)
};

class Service {
  public:
    Service(const ServiceConfig& config, ServiceOptions options, LogSink log);
    ~Service();

    // Binds HTTP, then starts the publishers and the bus loops; false (logged) when HTTP cannot bind.
    bool start();
    void stop();
    // Every bus loop has polled its stop request within `within`: none is stuck, whatever its period.
    bool loopsAlive(std::chrono::steady_clock::duration within) const;
    // The first round of any adapter is done.
    bool ready() const { return firstRoundDone_; }

  private:
    void runAdapter(const AdapterConfig& adapter, std::atomic<std::int64_t>& heartbeat);
    void takeRound(const AdapterConfig& adapter, const thermometer::Round& round,
                   std::vector<std::pair<std::string, std::string>>& statuses);
    void logAlarm(const AlarmEvent& event);

    const ServiceConfig& config_;
    ServiceOptions options_;
    LogSink log_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> firstRoundDone_{false};
    StateTable state_;
    HistoryWriter history_;
    std::vector<std::unique_ptr<RoundPublisher>> publishers_;  // after the history, in this order
    std::unique_ptr<HttpServer> http_;
    std::vector<std::thread> loops_;
    // Per adapter, when its loop last polled its stop request (steady clock, ns since its epoch).
    std::unique_ptr<std::atomic<std::int64_t>[]> heartbeats_;
};

// Milliseconds since 1970, UTC.
std::int64_t wallClockMs();

}  // namespace zorvane::service
