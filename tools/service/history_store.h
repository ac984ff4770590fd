// The history in SQLite (history_schema.h has its tables): a row per reading keyed by a small sensor id and
// the time, rollups per minute and per hour kept in the same transaction as the rows, written in WAL mode so
// a kill at any moment loses at most the rounds in flight and leaves the file whole. A request reads the
// coarsest level that gives the points it asks (history_plan.h). Not shared between threads: the writer and
// each reader open their own.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/service/history_alarms.h"
#include "tools/service/history_plan.h"
#include "tools/service/history_point.h"
#include "tools/service/history_rollup.h"
#include "tools/service/round_publisher.h"

namespace SQLite {
class Database;
}

namespace zorvane::service {

// What went wrong with the file, for the log and /api/health.
struct HistoryFailure {
    bool diskFull = false;
    bool readOnly = false;
    std::string text;  // Russian
};

class HistoryStore {
  public:
    enum class Mode { write, read };
    // Opens the file at `path`; for writing it is created or brought to the current schema. Throws
    // HistoryError.
    HistoryStore(const std::string& path, Mode mode);
    ~HistoryStore();

    // Every sensor of the rounds and their rollups, and the rounds' alarm events, in one transaction, with
    // the purge's reference time when given. A sensor with an `id` is written under its place, whose row
    // takes the new ROM of a probe swapped (and, the first time, a row of that ROM written before it had an
    // id). How many readings were not stored because the same sensor had one at that millisecond.
    std::size_t writeRounds(std::span<const RoundOutcome> rounds,
                            std::optional<std::int64_t> purgeReferenceMs = std::nullopt);
    void writeRound(const RoundOutcome& round) { writeRounds({&round, 1}); }

    // Rows of an older file still to copy (see history_schema.h).
    bool legacyRowsPending() const { return legacyPending_; }
    // Copies up to `maxRows` of them in one transaction; the same count as writeRounds.
    std::size_t copyLegacyRows(std::size_t maxRows);

    struct PurgeStep {
        std::int64_t deleted = 0;
        bool done = false;  // nothing older than the cut is left at that level
    };
    // Deletes up to `maxRows` rows of `level` older than `beforeMs` (whole steps for a rollup), by ranges of
    // the key, in one transaction; the level is then known to keep nothing before `beforeMs`.
    PurgeStep purgeStep(std::size_t level, std::int64_t beforeMs, std::int64_t maxRows);
    // Every raw row older than `beforeMs`, in steps; how many went.
    std::int64_t purgeBefore(std::int64_t beforeMs);

    // The newest stored reading of any sensor, and the purge's reference time kept in the file.
    std::optional<std::int64_t> newestMs() const;
    std::optional<std::int64_t> storedPurgeReference();

    // The raw rows of `rom` (of the place `place` when given, whatever its probes) with from <= time <= to,
    // in time order.
    std::vector<HistoryPoint> query(const std::string& rom, std::int64_t fromMs, std::int64_t toMs,
                                    const std::optional<std::string>& place = std::nullopt);
    // At most `maxPoints` points of `rom` (or `place`) from the coarsest level that gives them, thinned
    // keeping each stretch's lowest and highest reading and a gap where reads failed; rows are streamed
    // through.
    std::vector<HistoryPoint> queryThinned(const std::string& rom, std::int64_t fromMs, std::int64_t toMs,
                                           std::size_t maxPoints,
                                           const std::optional<std::string>& place = std::nullopt);

    // The newest `limit` alarm events with from <= time <= to, in the order they happened.
    std::vector<StoredAlarmEvent> alarmEvents(std::int64_t fromMs, std::int64_t toMs, std::size_t limit);
    // The alarms on when the service stopped, and where each sensor was last seen.
    AlarmRecall recall();

    // Moves what the WAL holds into the file and cuts the WAL to nothing, as far as readers allow.
    void checkpoint();
    // For a file deleted or replaced under the service: its WAL is checkpointed through the open file and the
    // connection closed without removing anything by name, so a new file at the path is left alone.
    void closeDetached();

  private:
    struct Statements;
    struct SensorRow {
        std::int64_t id = 0;
        std::string rom;
        std::optional<std::string> name;
        std::string adapter;
    };
    using PendingRollups = std::array<std::map<std::pair<std::int64_t, std::int64_t>, Rollup>, kLevelCount>;

    void loadCaches();
    std::int64_t sensorId(const std::string& rom, const std::optional<std::string>& place,
                          const std::optional<std::string>& name, const std::string& adapter, bool update);
    std::int64_t statusCode(const std::string& reason);
    bool insertReading(std::int64_t sensor, std::int64_t timeMs, std::optional<std::int32_t> value,
                       std::int64_t status, PendingRollups& pending);
    void flushRollups(PendingRollups& pending);
    std::optional<std::int64_t> findSensor(const std::string& rom, const std::optional<std::string>& place);
    KeptFrom keptFrom();

    std::unique_ptr<SQLite::Database> db_;
    std::unique_ptr<Statements> statements_;
    std::unordered_map<std::string, SensorRow> sensors_;  // by rowKey()
    std::unordered_map<std::string, std::int64_t> statuses_;
    std::optional<std::int64_t> newestMs_;
    std::optional<std::int64_t> legacyNewestMs_;  // the last row of an older file still being copied
    bool legacyPending_ = false;
};

struct HistoryError {
    HistoryFailure failure;
};

}  // namespace zorvane::service
