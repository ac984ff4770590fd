// Takes each round into the history on a thread of its own, so a slow or full disk never holds up a round.
// A round that cannot be written (the disk full, the file not there yet) stays queued and is tried again
// every second, so writes resume by themselves when space returns; the queue is bounded, and what it
// drops is logged. Rows older than the retention are purged at the start and once a day.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/service/history_store.h"
#include "tools/service/round_publisher.h"
#include "tools/service/service_config.h"
#include "tools/service/service_log.h"

namespace zorvane::service {

// Rounds held while the history cannot be written: 2000 rounds of 8 sensors is under 4 MB; at a 10 s
// period five and a half hours of a full disk are written once space returns.
inline constexpr std::size_t kHistoryQueueLimit = 2000;

struct HistoryHealth {
    std::string path;
    bool ok = true;  // the last attempt wrote (or none was needed yet)
    bool diskFull = false;
    std::string error;  // the last failure's text while not ok
    std::optional<std::int64_t> lastWriteMs;
    std::uint64_t roundsWritten = 0;
    std::size_t queuedRounds = 0;
    std::uint64_t droppedRounds = 0;
};

class HistoryWriter : public RoundPublisher {
  public:
    HistoryWriter(HistoryConfig config, LogSink log, std::function<std::int64_t()> wallClockMs);
    ~HistoryWriter() override;

    void publish(const RoundOutcome& outcome) override;
    // Writes what is queued (one try each), closes the file cleanly and returns.
    void stop() override;

    HistoryHealth health() const;

  private:
    void run();
    bool writeFront(std::unique_lock<std::mutex>& lock);
    void noteFailure(const HistoryFailure& failure);
    void purgeIfDue();

    HistoryConfig config_;
    LogSink log_;
    std::function<std::int64_t()> wallClockMs_;
    std::unique_ptr<HistoryStore> store_;
    std::optional<std::int64_t> nextPurgeMs_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<RoundOutcome> queue_;
    HistoryHealth health_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zorvane::service
