// The history in SQLite: one row per reading (its time in ms, the ROM code, the adapter, the temperature or
// NULL, and the status), written one transaction per round in WAL mode, so a kill at any moment loses at
// most the round in flight and leaves the file whole. Not shared between threads: the writer and each
// reader open their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/service/history_point.h"
#include "tools/service/round_publisher.h"

namespace SQLite {
class Database;
}

namespace zorvane::service {

// What went wrong with the file, for the log and /api/health.
struct HistoryFailure {
    bool diskFull = false;
    std::string text;  // Russian
};

class HistoryStore {
  public:
    enum class Mode { write, read };
    // Opens (creating it for writing) the file at `path`; throws HistoryError.
    HistoryStore(const std::string& path, Mode mode);
    ~HistoryStore();

    // Every sensor of the round, in one transaction.
    void writeRound(const RoundOutcome& round);
    // Deletes the rows older than `beforeMs`; how many went.
    std::int64_t purgeBefore(std::int64_t beforeMs);
    // The rows of `rom` with from <= time <= to, in time order.
    std::vector<HistoryPoint> query(const std::string& rom, std::int64_t fromMs, std::int64_t toMs);
    // The same thinned to at most `maxPoints` (min/max per bucket of time), the rows streamed through.
    std::vector<HistoryPoint> queryThinned(const std::string& rom, std::int64_t fromMs, std::int64_t toMs,
                                           std::size_t maxPoints);

  private:
    template <class Take>
    void scan(const std::string& rom, std::int64_t fromMs, std::int64_t toMs, Take&& take);

    std::unique_ptr<SQLite::Database> db_;
};

struct HistoryError {
    HistoryFailure failure;
};

}  // namespace zorvane::service
