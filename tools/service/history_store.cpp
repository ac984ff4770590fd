#include "tools/service/history_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "common/translate.h"
#include "tools/service/downsample.h"
#include "tools/service/history_schema.h"

namespace zorvane::service {
namespace {

// Long enough for the writer's transaction of a round and a checkpoint; a reader never waits longer.
constexpr int kBusyTimeoutMs = 2000;
// The WAL is cut back to this after a checkpoint, however large a purge or a copy made it.
constexpr std::int64_t kJournalSizeLimit = 64LL * 1024 * 1024;
constexpr const char* kPurgeReferenceKey = "purge_reference_ms";
constexpr const char* kLegacyProgressKey = "legacy_copied_rowid";

[[noreturn]] void fail(const SQLite::Exception& e) {
    const int code = e.getErrorCode() & 0xFF;
    HistoryFailure failure;
    failure.diskFull = code == SQLITE_FULL;
    failure.readOnly = code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_PERM;
    failure.text = failure.diskFull
                       ? std::string(tr("диск заполнен, запись истории остановлена до появления места"))
                       : fill(tr("ошибка SQLite: {}"), {e.what()});
    throw HistoryError{failure};
}

[[noreturn]] void fail(const std::runtime_error& e) {
    throw HistoryError{{false, false, e.what()}};
}

// The cache's key of a sensors row: a place's, else its ROM's (unique among the rows of no place).
std::string rowKey(const std::string& rom, const std::optional<std::string>& place) {
    return place ? "place:" + *place : rom;
}

std::string keptFromKey(std::size_t level) {
    return std::string("kept_from.") + kHistoryLevels[level].table;
}

std::optional<std::int32_t> countOf(const std::optional<double>& celsius) {
    if (!celsius) return std::nullopt;
    return static_cast<std::int32_t>(std::llround(*celsius * kCountsPerDegree));
}

std::string rollupSelect(std::size_t level, const char* where) {
    return std::string(
               "SELECT start_ms, count, sum, lowest, lowest_after_ms, highest, highest_after_ms, failures, "
               "failure_after_ms FROM ") +
           kHistoryLevels[level].table + " WHERE " + where;
}

// The row of rollupSelect as a Rollup with absolute times.
Rollup rollupOf(SQLite::Statement& row) {
    Rollup r;
    const std::int64_t start = row.getColumn(0).getInt64();
    r.count = row.getColumn(1).getInt64();
    r.sum = row.getColumn(2).getInt64();
    if (r.count > 0) {
        r.lowest = row.getColumn(3).getInt();
        r.lowestMs = start + row.getColumn(4).getInt64();
        r.highest = row.getColumn(5).getInt();
        r.highestMs = start + row.getColumn(6).getInt64();
    }
    r.failures = row.getColumn(7).getInt64();
    if (r.failures > 0) r.failureMs = start + row.getColumn(8).getInt64();
    return r;
}

}  // namespace

struct HistoryStore::Statements {
    explicit Statements(SQLite::Database& db)
        : insertSample(db,
                       "INSERT OR IGNORE INTO samples (sensor, time_ms, value, status) VALUES (?, ?, ?, ?)"),
          insertSensor(db, "INSERT INTO sensors (rom, name, adapter, place) VALUES (?, ?, ?, ?)"),
          updateSensor(db, "UPDATE sensors SET name = ?, adapter = ?, rom = ? WHERE id = ?"),
          adoptPlace(db, "UPDATE sensors SET place = ? WHERE id = ?"),
          insertStatus(db,
                       "INSERT INTO statuses (code, reason) VALUES ((SELECT max(code) + 1 FROM statuses), ?) "
                       "RETURNING code"),
          setReference(db, "INSERT OR REPLACE INTO meta (key, value) VALUES ('purge_reference_ms', ?)") {
        for (std::size_t i = 1; i < kLevelCount; ++i) {
            const std::string table = kHistoryLevels[i].table;
            selectRollup[i] =
                std::make_unique<SQLite::Statement>(db, rollupSelect(i, "sensor = ? AND start_ms = ?"));
            replaceRollup[i] = std::make_unique<SQLite::Statement>(
                db, "INSERT OR REPLACE INTO " + table +
                        " (sensor, start_ms, count, sum, lowest, lowest_after_ms, highest, highest_after_ms, "
                        "failures, failure_after_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        }
    }
    SQLite::Statement insertSample, insertSensor, updateSensor, adoptPlace, insertStatus, setReference;
    std::array<std::unique_ptr<SQLite::Statement>, kLevelCount> selectRollup, replaceRollup;
};

HistoryStore::HistoryStore(const std::string& path, Mode mode) {
    try {
        const int flags =
            mode == Mode::write ? SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE : SQLite::OPEN_READONLY;
        db_ = std::make_unique<SQLite::Database>(path, flags, kBusyTimeoutMs);
        if (mode == Mode::read) {
            // A reader is opened per request and streams its rows: a small page cache is all it needs.
            db_->exec("PRAGMA cache_size = -512");
            if (!historySchemaCurrent(*db_))
                throw HistoryError{{false, false, tr("файл истории ещё не приведён к текущей схеме")}};
            return;
        }
        // SQLite opens a file it may not write read-only and fails only at the first write: say so now.
        if (sqlite3_db_readonly(db_->getHandle(), "main") == 1)
            throw HistoryError{{false, true, tr("нет права записи в файл истории")}};
        // Another connection creating the file or bringing it up to date holds it for its transaction, and
        // a change of journal mode waits for no one: the steps are tried again for as long as a busy wait
        // would have waited.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        for (;;) {
            try {
                db_->exec("PRAGMA journal_mode=WAL");
                // In WAL mode NORMAL loses nothing a process kill could; only a power cut may lose the last
                // rounds.
                db_->exec("PRAGMA synchronous=NORMAL");
                db_->exec("PRAGMA journal_size_limit = " + std::to_string(kJournalSizeLimit));
                prepareHistorySchema(*db_);
                break;
            } catch (const SQLite::Exception& e) {
                const int code = e.getErrorCode() & 0xFF;
                if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) ||
                    std::chrono::steady_clock::now() >= deadline)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        legacyPending_ = zorvane::service::legacyRowsPending(*db_);
        if (legacyPending_) {
            // Rows went in by time: the last one is the newest, near enough for the purge's reference.
            SQLite::Statement last(
                *db_, std::string("SELECT time_ms FROM ") + kLegacyTable + " ORDER BY rowid DESC LIMIT 1");
            if (last.executeStep()) legacyNewestMs_ = last.getColumn(0).getInt64();
        }
        statements_ = std::make_unique<Statements>(*db_);
        loadCaches();
    } catch (const SQLite::Exception& e) {
        fail(e);
    } catch (const std::runtime_error& e) {
        fail(e);
    }
}

HistoryStore::~HistoryStore() {
    statements_.reset();
}

void HistoryStore::loadCaches() {
    sensors_.clear();
    statuses_.clear();
    newestMs_.reset();
    SQLite::Statement sensors(*db_, "SELECT id, rom, name, adapter, place FROM sensors");
    SQLite::Statement newest(*db_, "SELECT max(time_ms) FROM samples WHERE sensor = ?");
    while (sensors.executeStep()) {
        SensorRow row;
        row.id = sensors.getColumn(0).getInt64();
        row.rom = sensors.getColumn(1).getString();
        if (!sensors.getColumn(2).isNull()) row.name = sensors.getColumn(2).getString();
        row.adapter = sensors.getColumn(3).getString();
        std::optional<std::string> place;
        if (!sensors.getColumn(4).isNull()) place = sensors.getColumn(4).getString();
        newest.bind(1, row.id);
        if (newest.executeStep() && !newest.getColumn(0).isNull()) {
            const std::int64_t t = newest.getColumn(0).getInt64();
            newestMs_ = newestMs_ ? std::max(*newestMs_, t) : t;
        }
        newest.reset();
        sensors_.emplace(rowKey(row.rom, place), std::move(row));
    }
    SQLite::Statement statuses(*db_, "SELECT code, reason FROM statuses");
    while (statuses.executeStep())
        statuses_.emplace(statuses.getColumn(1).getString(), statuses.getColumn(0).getInt64());
}

std::int64_t HistoryStore::sensorId(const std::string& rom, const std::optional<std::string>& place,
                                    const std::optional<std::string>& name, const std::string& adapter,
                                    bool update) {
    auto it = sensors_.find(rowKey(rom, place));
    if (it == sensors_.end() && place) {
        // A sensor given an id keeps the history it had under its ROM code: that row becomes the place's.
        const auto byRom = sensors_.find(rom);
        if (byRom != sensors_.end()) {
            SQLite::Statement& adopt = statements_->adoptPlace;
            adopt.bind(1, *place);
            adopt.bind(2, byRom->second.id);
            adopt.exec();
            adopt.reset();
            SensorRow row = std::move(byRom->second);
            sensors_.erase(byRom);
            it = sensors_.emplace(rowKey(rom, place), std::move(row)).first;
        }
    }
    if (it == sensors_.end()) {
        SQLite::Statement& insert = statements_->insertSensor;
        insert.bind(1, rom);
        if (name)
            insert.bind(2, *name);
        else
            insert.bind(2);
        insert.bind(3, adapter);
        if (place)
            insert.bind(4, *place);
        else
            insert.bind(4);
        insert.exec();
        insert.reset();
        it = sensors_.emplace(rowKey(rom, place), SensorRow{db_->getLastInsertRowid(), rom, name, adapter})
                 .first;
    } else if (update &&
               (it->second.name != name || it->second.adapter != adapter || it->second.rom != rom)) {
        // A place's row takes the code of the probe that measures it now.
        SQLite::Statement& change = statements_->updateSensor;
        if (name)
            change.bind(1, *name);
        else
            change.bind(1);
        change.bind(2, adapter);
        change.bind(3, rom);
        change.bind(4, it->second.id);
        change.exec();
        change.reset();
        it->second.name = name;
        it->second.adapter = adapter;
        it->second.rom = rom;
    }
    return it->second.id;
}

std::int64_t HistoryStore::statusCode(const std::string& reason) {
    const auto it = statuses_.find(reason);
    if (it != statuses_.end()) return it->second;
    SQLite::Statement& insert = statements_->insertStatus;
    insert.bind(1, reason);
    insert.executeStep();
    const std::int64_t code = insert.getColumn(0).getInt64();
    insert.reset();
    statuses_.emplace(reason, code);
    return code;
}

bool HistoryStore::insertReading(std::int64_t sensor, std::int64_t timeMs, std::optional<std::int32_t> value,
                                 std::int64_t status, PendingRollups& pending) {
    SQLite::Statement& insert = statements_->insertSample;
    insert.bind(1, sensor);
    insert.bind(2, timeMs);
    if (value)
        insert.bind(3, *value);
    else
        insert.bind(3);
    insert.bind(4, status);
    const bool stored = insert.exec() == 1;
    insert.reset();
    if (!stored) return false;
    for (std::size_t i = 1; i < kLevelCount; ++i)
        pending[i][{sensor, stepStart(timeMs, kHistoryLevels[i].stepMs)}].add(timeMs, value);
    newestMs_ = newestMs_ ? std::max(*newestMs_, timeMs) : timeMs;
    return true;
}

void HistoryStore::flushRollups(PendingRollups& pending) {
    for (std::size_t i = 1; i < kLevelCount; ++i) {
        SQLite::Statement& select = *statements_->selectRollup[i];
        SQLite::Statement& replace = *statements_->replaceRollup[i];
        for (auto& [key, added] : pending[i]) {
            const auto [sensor, start] = key;
            Rollup r;
            select.bind(1, sensor);
            select.bind(2, start);
            if (select.executeStep()) r = rollupOf(select);
            select.reset();
            r.merge(added);
            replace.bind(1, sensor);
            replace.bind(2, start);
            replace.bind(3, r.count);
            replace.bind(4, r.sum);
            const auto bindOrNull = [&](int index, bool present, std::int64_t value) {
                if (present)
                    replace.bind(index, value);
                else
                    replace.bind(index);
            };
            bindOrNull(5, r.count > 0, r.lowest);
            bindOrNull(6, r.count > 0, r.lowestMs - start);
            bindOrNull(7, r.count > 0, r.highest);
            bindOrNull(8, r.count > 0, r.highestMs - start);
            replace.bind(9, r.failures);
            bindOrNull(10, r.failures > 0, r.failureMs - start);
            replace.exec();
            replace.reset();
        }
        pending[i].clear();
    }
}

std::size_t HistoryStore::writeRounds(std::span<const RoundOutcome> rounds,
                                      std::optional<std::int64_t> purgeReferenceMs) {
    std::size_t duplicates = 0;
    try {
        SQLite::Transaction transaction(*db_);
        PendingRollups pending;
        for (const RoundOutcome& round : rounds)
            for (const SensorSnapshot& s : round.sensors) {
                const std::int64_t sensor = sensorId(s.rom, s.id, s.name, s.adapter, true);
                if (!insertReading(sensor, s.timeMs, countOf(s.celsius), statusCode(s.status), pending))
                    ++duplicates;
            }
        for (const RoundOutcome& round : rounds)
            for (const AlarmEvent& event : round.alarms) {
                std::optional<std::int64_t> sensor;
                if (!event.rom.empty())
                    sensor = sensorId(event.rom, event.id, event.name, event.adapter, false);
                insertAlarmEvent(*db_, event, sensor);
            }
        flushRollups(pending);
        if (purgeReferenceMs) {
            statements_->setReference.bind(1, *purgeReferenceMs);
            statements_->setReference.exec();
            statements_->setReference.reset();
        }
        transaction.commit();
    } catch (const SQLite::Exception& e) {
        loadCaches();  // the rolled back transaction may have added sensors or codes
        fail(e);
    }
    return duplicates;
}

std::size_t HistoryStore::copyLegacyRows(std::size_t maxRows) {
    if (!legacyPending_) return 0;
    std::size_t duplicates = 0;
    try {
        SQLite::Transaction transaction(*db_);
        const std::int64_t after = metaInteger(*db_, kLegacyProgressKey).value_or(0);
        SQLite::Statement rows(
            *db_, std::string("SELECT rowid, time_ms, rom, adapter, celsius, status FROM ") + kLegacyTable +
                      " WHERE rowid > ? ORDER BY rowid LIMIT ?");
        rows.bind(1, after);
        rows.bind(2, static_cast<std::int64_t>(maxRows));
        PendingRollups pending;
        std::int64_t last = after;
        std::size_t copied = 0;
        while (rows.executeStep()) {
            last = rows.getColumn(0).getInt64();
            ++copied;
            std::optional<double> celsius;
            if (!rows.getColumn(4).isNull()) celsius = rows.getColumn(4).getDouble();
            // A sensor seen live keeps what the live rounds said of it.
            const std::int64_t sensor = sensorId(rows.getColumn(2).getString(), std::nullopt, std::nullopt,
                                                 rows.getColumn(3).getString(), false);
            if (!insertReading(sensor, rows.getColumn(1).getInt64(), countOf(celsius),
                               statusCode(rows.getColumn(5).getString()), pending))
                ++duplicates;
        }
        flushRollups(pending);
        if (copied < maxRows) {
            db_->exec(std::string("DROP TABLE ") + kLegacyTable);
            removeMeta(*db_, kLegacyProgressKey);
        } else {
            setMeta(*db_, kLegacyProgressKey, last);
        }
        transaction.commit();
        legacyPending_ = copied >= maxRows;
        if (!legacyPending_) legacyNewestMs_.reset();
    } catch (const SQLite::Exception& e) {
        loadCaches();
        fail(e);
    }
    return duplicates;
}

HistoryStore::PurgeStep HistoryStore::purgeStep(std::size_t level, std::int64_t beforeMs,
                                                std::int64_t maxRows) {
    const HistoryLevel& l = kHistoryLevels[level];
    // A rollup goes only once its whole step is older than the cut: start + step <= beforeMs.
    const std::int64_t cut = l.stepMs ? beforeMs - l.stepMs + 1 : beforeMs;
    PurgeStep step;
    try {
        SQLite::Transaction transaction(*db_);
        const std::string table = l.table, time = l.timeColumn;
        SQLite::Statement nth(*db_, "SELECT " + time + " FROM " + table + " WHERE sensor = ? AND " + time +
                                        " < ? ORDER BY " + time + " LIMIT 1 OFFSET ?");
        SQLite::Statement remove(*db_, "DELETE FROM " + table + " WHERE sensor = ? AND " + time + " < ?");
        step.done = true;
        for (const auto& [rom, sensor] : sensors_) {
            const std::int64_t left = maxRows - step.deleted;
            if (left <= 0) {
                step.done = false;
                break;
            }
            // The key of the first row past this batch, if there is one: rows before it go now.
            nth.bind(1, sensor.id);
            nth.bind(2, cut);
            nth.bind(3, left);
            std::int64_t upper = cut;
            if (nth.executeStep()) {
                upper = nth.getColumn(0).getInt64();
                step.done = false;
            }
            nth.reset();
            remove.bind(1, sensor.id);
            remove.bind(2, upper);
            step.deleted += remove.exec();
            remove.reset();
            if (!step.done) break;
        }
        if (step.done) {
            const auto kept = metaInteger(*db_, keptFromKey(level));
            if (!kept || *kept < cut) setMeta(*db_, keptFromKey(level), cut);
        }
        transaction.commit();
    } catch (const SQLite::Exception& e) {
        fail(e);
    }
    return step;
}

std::int64_t HistoryStore::purgeBefore(std::int64_t beforeMs) {
    constexpr std::int64_t kBatch = 20'000;
    std::int64_t removed = 0;
    for (PurgeStep step; !step.done;) {
        step = purgeStep(kRawLevel, beforeMs, kBatch);
        removed += step.deleted;
    }
    return removed;
}

std::optional<std::int64_t> HistoryStore::storedPurgeReference() {
    try {
        return metaInteger(*db_, kPurgeReferenceKey);
    } catch (const SQLite::Exception& e) {
        fail(e);
    }
}

std::optional<std::int64_t> HistoryStore::newestMs() const {
    if (!legacyNewestMs_) return newestMs_;
    return newestMs_ ? std::max(*newestMs_, *legacyNewestMs_) : legacyNewestMs_;
}

void HistoryStore::checkpoint() {
    db_->tryExec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void HistoryStore::closeDetached() {
    if (!db_) return;
    statements_.reset();
    db_->tryExec("PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_db_config(db_->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db_.reset();
}

std::optional<std::int64_t> HistoryStore::findSensor(const std::string& rom,
                                                     const std::optional<std::string>& place) {
    SQLite::Statement q(*db_, place ? "SELECT id FROM sensors WHERE place = ?"
                                    : "SELECT id FROM sensors WHERE rom = ? AND place IS NULL");
    q.bind(1, place ? *place : rom);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getInt64();
}

KeptFrom HistoryStore::keptFrom() {
    KeptFrom kept;
    for (std::size_t i = 0; i < kLevelCount; ++i) kept[i] = metaInteger(*db_, keptFromKey(i));
    return kept;
}

std::vector<HistoryPoint> HistoryStore::query(const std::string& rom, std::int64_t fromMs, std::int64_t toMs,
                                              const std::optional<std::string>& place) {
    try {
        std::vector<HistoryPoint> points;
        const auto sensor = findSensor(rom, place);
        if (!sensor) return points;
        SQLite::Statement select(*db_,
                                 "SELECT time_ms, value FROM samples WHERE sensor = ? AND time_ms BETWEEN ? "
                                 "AND ? ORDER BY time_ms");
        select.bind(1, *sensor);
        select.bind(2, fromMs);
        select.bind(3, toMs);
        while (select.executeStep()) {
            HistoryPoint p{select.getColumn(0).getInt64(), std::nullopt};
            if (!select.getColumn(1).isNull()) p.celsius = select.getColumn(1).getInt() / kCountsPerDegree;
            points.push_back(p);
        }
        return points;
    } catch (const SQLite::Exception& e) {
        fail(e);
    }
}

std::vector<HistoryPoint> HistoryStore::queryThinned(const std::string& rom, std::int64_t fromMs,
                                                     std::int64_t toMs, std::size_t maxPoints,
                                                     const std::optional<std::string>& place) {
    try {
        const auto sensor = findSensor(rom, place);
        if (!sensor) return {};
        // The first and the last reading in range, at whichever level still holds them: the span the
        // chart's buckets cut.
        std::optional<std::int64_t> first, last;
        const auto widen = [&](std::int64_t t) {
            first = first ? std::min(*first, t) : t;
            last = last ? std::max(*last, t) : t;
        };
        for (const char* order : {"ASC", "DESC"}) {
            SQLite::Statement raw(*db_,
                                  std::string("SELECT time_ms FROM samples WHERE sensor = ? AND time_ms "
                                              "BETWEEN ? AND ? ORDER BY time_ms ") +
                                      order + " LIMIT 1");
            raw.bind(1, *sensor);
            raw.bind(2, fromMs);
            raw.bind(3, toMs);
            if (raw.executeStep()) widen(raw.getColumn(0).getInt64());
            for (std::size_t i = 1; i < kLevelCount; ++i) {
                const std::int64_t step = kHistoryLevels[i].stepMs;
                SQLite::Statement row(
                    *db_, rollupSelect(i, "sensor = ? AND start_ms BETWEEN ? AND ? ORDER BY start_ms ") +
                              order + " LIMIT 1");
                row.bind(1, *sensor);
                row.bind(2, fromMs);
                row.bind(3, toMs - step + 1);
                if (!row.executeStep()) continue;
                std::vector<HistoryPoint> points;
                rollupOf(row).appendPoints(points);
                if (!points.empty()) {
                    widen(points.front().timeMs);
                    widen(points.back().timeMs);
                }
            }
        }
        if (!first) return {};

        MinMaxDownsampler thinned(*first, *last, maxPoints);
        std::array<std::unique_ptr<SQLite::Statement>, kLevelCount> selects;
        std::vector<HistoryPoint> points;
        for (const HistorySegment& segment :
             planSegments(chooseLevel(*first, *last, maxPoints), fromMs, toMs, keptFrom())) {
            auto& select = selects[segment.level];
            if (!select)
                select = std::make_unique<SQLite::Statement>(
                    *db_, segment.level == kRawLevel
                              ? std::string("SELECT time_ms, value FROM samples WHERE sensor = ? AND time_ms "
                                            "BETWEEN ? AND ? ORDER BY time_ms")
                              : rollupSelect(segment.level,
                                             "sensor = ? AND start_ms BETWEEN ? AND ? ORDER BY start_ms"));
            select->bind(1, *sensor);
            select->bind(2, segment.fromMs);
            select->bind(3, segment.toMs);
            while (select->executeStep()) {
                if (segment.level == kRawLevel) {
                    HistoryPoint p{select->getColumn(0).getInt64(), std::nullopt};
                    if (!select->getColumn(1).isNull())
                        p.celsius = select->getColumn(1).getInt() / kCountsPerDegree;
                    thinned.add(p);
                } else {
                    points.clear();
                    rollupOf(*select).appendPoints(points);
                    for (const HistoryPoint& p : points) thinned.add(p);
                }
            }
            select->reset();
        }
        return thinned.finish();
    } catch (const SQLite::Exception& e) {
        fail(e);
    }
}

std::vector<StoredAlarmEvent> HistoryStore::alarmEvents(std::int64_t fromMs, std::int64_t toMs,
                                                        std::size_t limit) {
    try {
        return readAlarmEvents(*db_, fromMs, toMs, limit);
    } catch (const SQLite::Exception& e) {
        fail(e);
    }
}

AlarmRecall HistoryStore::recall() {
    try {
        return recallAlarms(*db_);
    } catch (const SQLite::Exception& e) {
        fail(e);
    }
}

}  // namespace zorvane::service
