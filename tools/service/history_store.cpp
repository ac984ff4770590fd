/*
 * Keeps readings in one SQLite table, a row for each sensor in a round. A store opened for writing
 * creates the file, the table and the index where they are absent, ready for writeRound() and
 * purgeBefore(); one opened for reading needs a database that already exists. Both queries run
 * through scan(), which hands over rows one by one, to be collected as they are or thinned.
 * SQLite's exceptions leave these methods as HistoryError through fail().
 */
#include "tools/service/history_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "tools/service/downsample.h"

namespace zorvane::service {
namespace {

// Long enough for the writer's transaction of a round and a checkpoint; a reader never waits longer.
constexpr int kBusyTimeoutMs = 2000;

// SQLite's extended codes carry the primary code in their low byte, so the mask reduces them to
// the one compared here. Being [[noreturn]], it can end a catch block in a function that must
// return a value.
[[noreturn]] void fail(const SQLite::Exception& e) {
    const int code = e.getErrorCode() & 0xFF;
    const bool full = code == SQLITE_FULL;
    throw HistoryError{
        {full, full ? std::string("диск заполнен, запись истории остановлена до появления места")
                    : std::string("ошибка SQLite: ") + e.what()}};
}

}  // namespace

HistoryStore::HistoryStore(const std::string& path, Mode mode) {
    try {
        const int flags =
            mode == Mode::write ? SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE : SQLite::OPEN_READONLY;
        db_ = std::make_unique<SQLite::Database>(path, flags, kBusyTimeoutMs);
        // A reader is opened per request and streams its rows: a small page cache is all it needs.
        if (mode == Mode::read) db_->exec("PRAGMA cache_size = -512");
        if (mode == Mode::write) {
            db_->exec("PRAGMA journal_mode=WAL");
            // In WAL mode NORMAL loses nothing a process kill could; only a power cut may lose the last
            // rounds.
            db_->exec("PRAGMA synchronous=NORMAL");
            db_->exec(
                "CREATE TABLE IF NOT EXISTS readings ("
                " time_ms INTEGER NOT NULL,"
                " rom TEXT NOT NULL,"
                " adapter TEXT NOT NULL,"
                " celsius REAL,"
                " status TEXT NOT NULL)");
            // rom comes first because scan() fixes it and ranges over time_ms; within one rom the
            // index is already in time order, so ORDER BY needs no sort.
            db_->exec("CREATE INDEX IF NOT EXISTS readings_by_rom ON readings (rom, time_ms)");
        }
    } catch (const SQLite::Exception& e) {
        fail(e);
    }
}

HistoryStore::~HistoryStore() = default;

void HistoryStore::writeRound(const RoundOutcome& round) {
    try {
        // One transaction for the round: if anything throws before commit(), the destructor rolls
        // back and no part of the round stays.
        SQLite::Transaction transaction(*db_);
        SQLite::Statement insert(
            *db_, "INSERT INTO readings (time_ms, rom, adapter, celsius, status) VALUES (?, ?, ?, ?, ?)");
        for (const SensorSnapshot& s : round.sensors) {
            insert.bind(1, static_cast<std::int64_t>(s.timeMs));
            insert.bind(2, s.rom);
            insert.bind(3, s.adapter);
            // reset() doesn't clear bindings, so NULL must be bound explicitly; otherwise a failed
            // read would be stored with the temperature of the sensor before it.
            if (s.celsius)
                insert.bind(4, *s.celsius);
            else
                insert.bind(4);
            insert.bind(5, s.status);
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    } catch (const SQLite::Exception& e) {
        fail(e);
    }
}

std::int64_t HistoryStore::purgeBefore(std::int64_t beforeMs) {
    try {
        // The bound is exclusive: a row stamped exactly beforeMs stays.
        SQLite::Statement purge(*db_, "DELETE FROM readings WHERE time_ms < ?");
        purge.bind(1, static_cast<std::int64_t>(beforeMs));
        return purge.exec();
    } catch (const SQLite::Exception& e) {
        fail(e);
    }
}

template <class Take>
void HistoryStore::scan(const std::string& rom, std::int64_t fromMs, std::int64_t toMs, Take&& take) {
    SQLite::Statement select(
        *db_,
        "SELECT time_ms, celsius FROM readings WHERE rom = ? AND time_ms BETWEEN ? AND ? ORDER BY time_ms");
    select.bind(1, rom);
    select.bind(2, static_cast<std::int64_t>(fromMs));
    select.bind(3, static_cast<std::int64_t>(toMs));
    while (select.executeStep()) {
        HistoryPoint p;
        p.timeMs = select.getColumn(0).getInt64();
        if (!select.getColumn(1).isNull()) p.celsius = select.getColumn(1).getDouble();
        take(p);
    }
}

std::vector<HistoryPoint> HistoryStore::query(const std::string& rom, std::int64_t fromMs,
                                              std::int64_t toMs) {
    try {
        std::vector<HistoryPoint> points;
        scan(rom, fromMs, toMs, [&](const HistoryPoint& p) { points.push_back(p); });
        return points;
    } catch (const SQLite::Exception& e) {
        fail(e);
    }
}

std::vector<HistoryPoint> HistoryStore::queryThinned(const std::string& rom, std::int64_t fromMs,
                                                     std::int64_t toMs, std::size_t maxPoints) {
    try {
        // The extent first, so the buckets are known before the rows stream through them.
        SQLite::Statement extent(*db_,
                                 "SELECT count(*), min(time_ms), max(time_ms) FROM readings WHERE rom = ? "
                                 "AND time_ms BETWEEN ? AND ?");
        extent.bind(1, rom);
        extent.bind(2, static_cast<std::int64_t>(fromMs));
        extent.bind(3, static_cast<std::int64_t>(toMs));
        // count(*) gives a row even when nothing matches, with NULL for min and max, so the count
        // is tested before they are used.
        if (!extent.executeStep() || extent.getColumn(0).getInt64() == 0) return {};
        // Buckets span the rows found, not the range asked for: a request for a week that holds
        // one day of data still spends its buckets on that day.
        MinMaxDownsampler thinned(extent.getColumn(1).getInt64(), extent.getColumn(2).getInt64(),
                                  static_cast<std::size_t>(extent.getColumn(0).getInt64()), maxPoints);
        scan(rom, fromMs, toMs, [&](const HistoryPoint& p) { thinned.add(p); });
        return thinned.finish();
    } catch (const SQLite::Exception& e) {
        fail(e);
    }
}

}  // namespace zorvane::service
