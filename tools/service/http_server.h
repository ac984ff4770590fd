// The read-only HTTP side of the service: /metrics, /api/sensors, /api/history, /api/health, the page at
// `/` and its files under /static/. Every answer is built from the state table's copy or the history
// file; nothing here waits on the bus.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tools/service/history_writer.h"
#include "tools/service/state_table.h"

namespace httplib {
class Server;
}

namespace zorvane::service {

struct HttpSources {
    const StateTable& state;
    const HistoryWriter& history;
    std::string historyPath;
    std::string pageDir;  // index.html, app.js, style.css
    std::string chartJs;  // the chart library, served as /static/chart.js
    std::function<std::int64_t()> wallClockMs;
};

class HttpServer {
  public:
    explicit HttpServer(HttpSources sources);
    ~HttpServer();

    // Binds host:port (port 0: any free one) and serves on threads of its own; false with the reason in
    // `error`.
    bool start(const std::string& host, std::uint16_t port, std::string& error);
    void stop();
    std::uint16_t port() const { return port_; }

  private:
    void addRoutes();

    HttpSources sources_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> listenerDone_ = false;
    std::uint16_t port_ = 0;
};

}  // namespace zorvane::service
