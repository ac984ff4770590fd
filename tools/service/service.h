// zorvaned as a whole: one bus loop per configured adapter, each on its own thread, handing its rounds to
// the state table and from there to every publisher (the history, the alarm command, MQTT); the HTTP
// server reads the state table and the history. start(), reload() and stop() are called from the main
// thread; stop() returns once every thread has ended and the history is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/service/alarm_command.h"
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
    // Reads the configuration file again (SIGHUP). A file that does not read is logged with its line and
    // shown in /api/health, and the service goes on with the one in force. A good one applies names,
    // limits and alarm rules from the next reading on, the alarm command from the next change on, MQTT and
    // HTTP anew where their settings changed, and starts a bus loop for each adapter added (or whose period
    // changed) and stops those removed, the others reading on; readings, the history and alarm states are
    // kept. What needs a restart ([history], [service] language) is logged and left as it was. False when
    // the file was refused.
    bool reload();
    // Every bus loop has polled its stop request within `within`: none is stuck, whatever its period.
    bool loopsAlive(std::chrono::steady_clock::duration within) const;
    // The first round of any adapter is done.
    bool ready() const { return firstRoundDone_; }

  private:
    struct Loop {
        AdapterConfig adapter;
        std::atomic<bool> stop{false};
        // When it last polled its stop request (steady clock, ns since its epoch).
        std::atomic<std::int64_t> heartbeat{0};
        std::thread thread;
    };

    std::shared_ptr<const ServiceConfig> config() const;
    void startLoop(const AdapterConfig& adapter, const ServiceConfig& config);
    void runAdapter(Loop& loop, std::vector<thermometer::Rom> expected);
    void takeRound(const AdapterConfig& adapter, const thermometer::Round& round,
                   std::vector<std::pair<std::string, std::string>>& statuses);
    void publish(const RoundOutcome& outcome);
    void logAlarm(const AlarmEvent& event);
    std::unique_ptr<HttpServer> startHttp(const HttpConfig& http);
    // The ports of the loops stopped whose adapter is still configured (its period changed).
    std::vector<std::string> stopLoopsNotIn(const ServiceConfig& now);
    void startLoopsFor(const ServiceConfig& now, const std::vector<std::string>& restarted);
    void reloadOutputs(const ServiceConfig& before, const ServiceConfig& now);

    ServiceOptions options_;
    LogSink log_;
    mutable std::mutex configMutex_;
    std::shared_ptr<const ServiceConfig> config_;  // in force; replaced whole by a reload
    std::atomic<bool> stopping_{false};
    std::atomic<bool> firstRoundDone_{false};
    StateTable state_;
    HistoryWriter history_;
    // The outputs after the history. The bus loops hand over under a shared lock; a reload replaces them
    // under the exclusive one.
    mutable std::shared_mutex outputsMutex_;
    std::unique_ptr<AlarmCommandRunner> command_;  // once there has been a command; kept across reloads
    std::unique_ptr<RoundPublisher> mqtt_;
    std::unique_ptr<HttpServer> http_;
    std::list<std::unique_ptr<Loop>> loops_;  // the main thread's alone
};

// Milliseconds since 1970, UTC.
std::int64_t wallClockMs();

}  // namespace zorvane::service
