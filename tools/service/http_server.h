// The read-only HTTP side of the service: /metrics, /api/sensors, /api/history, /api/health, the page at
// `/` and its files under /static/. Every answer is built from the state table's copy or the history
// file; nothing here waits on the bus.
//
// Bounded by construction, whatever clients do: one polling thread serves every connection (none has a
// thread of its own), a connection carries one request and lives at most `HttpLimits::connection`,
// connections are capped in all (under half of the process's descriptors, the rest kept for the bus
// loops, the history and MQTT) and per client address, and each holds at most `memoryPerConnection` of
// request, headers included. Scrapes, the health and the page are answered from memory on that thread at
// once; history requests go to a lane of their own, bounded in number and time, so they never hold up a
// scrape.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/service/history_writer.h"
#include "tools/service/http_history.h"
#include "tools/service/state_table.h"

namespace zorvane::service {

struct HttpSources {
    const StateTable& state;
    const HistoryWriter& history;
    std::string historyPath;
    std::string pageDir;  // index.html, app.js, style.css
    std::string chartJs;  // the chart library, served as /static/chart.js
    std::function<std::int64_t()> wallClockMs;
    std::function<void(const std::string&)> log = [](const std::string&) {};  // a Russian line, no prefix
    // How /api/history reads the file: readHistory on historyPath unless given.
    std::function<HttpAnswer(const HistoryQuery&)> readHistory = {};
};

struct HttpLimits {
    std::size_t connections = 512;  // and never more than half of the process's descriptors
    std::size_t connectionsPerAddress = 256;
    std::chrono::milliseconds connection{10'000};  // from its accept to the last byte of its answer
    std::chrono::seconds idle{5};                  // without a byte either way
    std::size_t memoryPerConnection = 32 * 1024;
    std::size_t historyWorkers = 2;
    std::size_t historyWaiting = 32;
    std::chrono::milliseconds historyDeadline{4'000};  // within the page's own 5 s wait
    std::size_t historyAnswerBytes = 16 << 20;         // answers built and not yet sent, together
};

class HttpServer {
  public:
    explicit HttpServer(HttpSources sources, HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds host:port (port 0: any free one) and serves; it listens once this returns true. False with
    // the reason in `error`.
    bool start(const std::string& host, std::uint16_t port, std::string& error);
    // Ends every connection and every thread of the server; at any moment, any number of times.
    void stop();
    std::uint16_t port() const;
    // The connections held now, and the most held at once (HttpLimits::connections, or less when the
    // process has few descriptors).
    std::size_t connections() const;
    std::size_t connectionLimit() const;
    // History requests taken and not yet answered (on the lane or waiting for it).
    std::size_t historyPending() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorvane::service
