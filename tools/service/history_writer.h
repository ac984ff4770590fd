// Takes each round into the history on a thread of its own, so a slow or full disk never holds up a round.
// A round that cannot be written (the disk full, the file read-only) stays queued and is tried again every
// second with the file opened afresh, so writes resume by themselves when the fault goes; the queue is
// bounded, and what it drops is logged. Rounds queued together go in one transaction.
//
// Between rounds, in batches short enough never to hold one up, the same thread copies the rows of a file
// of the older schema and purges each level of its retention, at the start and once a day, counting back
// from a reference that wall-clock steps cannot move (history_clock.h). Before each write it checks that the
// path still names the file it has open; one deleted or replaced under it is logged and a file is opened
// at the path again, so nothing is written into a deleted file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/service/history_clock.h"
#include "tools/service/history_files.h"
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
    std::optional<std::int64_t> newestReadingMs;  // later than the clock after it was set back
    std::optional<ClockStep> clockStep;           // the last step of more than a day
    bool copyingOldRows = false;                  // a file of the older schema is being brought over
    std::optional<std::int64_t> fileLostMs;       // when the file was last found deleted or replaced
    bool fileReplaced = false;                    // replaced (true) or deleted (false), then
    std::uint64_t purges = 0;                     // purges run to their end
    std::optional<std::int64_t> lastPurgeMs;
};

class HistoryWriter : public RoundPublisher {
  public:
    HistoryWriter(HistoryConfig config, LogSink log, std::function<std::int64_t()> wallClockMs,
                  std::function<std::int64_t()> steadyClockMs = {});
    ~HistoryWriter() override;

    void publish(const RoundOutcome& outcome) override;
    // Writes what is queued (one try each), closes the file cleanly and returns.
    void stop() override;

    HistoryHealth health() const;
    // What the file said when it was first opened (history_alarms.h): none when it could not be opened or
    // read, or not within `wait`.
    std::optional<AlarmRecall> recall(std::chrono::milliseconds wait);

  private:
    void run();
    bool writeQueued(std::unique_lock<std::mutex>& lock);
    void noteFailure(const HistoryFailure& failure);
    void openStore();
    void checkFile();
    bool backgroundStep();
    bool purgeStep();
    void noteStep(const ClockStep& step);

    HistoryConfig config_;
    LogSink log_;
    std::function<std::int64_t()> wallClockMs_;
    std::function<std::int64_t()> steadyClockMs_;
    // Touched by the writer's thread only.
    std::unique_ptr<HistoryStore> store_;
    std::optional<FileIdentity> file_, wal_, shm_;
    PurgeClock clock_;
    std::optional<std::int64_t> nextPurgeSteadyMs_;
    struct Purge {
        std::size_t level = 0;
        std::optional<std::int64_t> cutMs;
        std::int64_t removed = 0;
    };
    std::optional<Purge> purge_;
    std::int64_t copyDuplicates_ = 0;
    std::string lastBackgroundError_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable recalled_;
    std::optional<AlarmRecall> recall_;
    bool recallDone_ = false;
    std::deque<RoundOutcome> queue_;
    HistoryHealth health_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zorvane::service
