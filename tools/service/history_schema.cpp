#include "tools/service/history_schema.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <stdexcept>

#include "common/translate.h"

namespace zorvane::service {
namespace {

// A rollup's times are offsets from its start: three bytes each in place of six.
constexpr const char* kRollupColumns =
    " (sensor INTEGER NOT NULL,"
    " start_ms INTEGER NOT NULL,"
    " count INTEGER NOT NULL,"   // good readings
    " sum INTEGER NOT NULL,"     // of their values, 1/16 °C
    " lowest INTEGER,"           // 1/16 °C, NULL when count is 0
    " lowest_after_ms INTEGER,"  // after start_ms
    " highest INTEGER,"
    " highest_after_ms INTEGER,"
    " failures INTEGER NOT NULL,"  // failed reads
    " failure_after_ms INTEGER,"   // the first one's, after start_ms
    " PRIMARY KEY (sensor, start_ms)) WITHOUT ROWID";

constexpr const char* kReadingsView =
    "CREATE VIEW readings (time_ms, rom, adapter, celsius, status) AS "
    "SELECT s.time_ms, n.rom, n.adapter, s.value / 16.0, t.reason FROM samples s "
    "JOIN sensors n ON n.id = s.sensor JOIN statuses t ON t.code = s.status";

// Version 1's tables, as a file of version 0 (or a new one) first gets them.
void createVersion1Tables(SQLite::Database& db) {
    db.exec(
        "CREATE TABLE sensors (id INTEGER PRIMARY KEY, rom TEXT NOT NULL UNIQUE, name TEXT, "
        "adapter TEXT NOT NULL)");
    // Status codes are the file's own, 0 for a good reading; a reason not seen before gets the next code.
    db.exec("CREATE TABLE statuses (code INTEGER PRIMARY KEY, reason TEXT NOT NULL UNIQUE)");
    db.exec("INSERT INTO statuses VALUES (0, 'ok')");
    // Keyed by sensor and time, the rows are the index: a range of one sensor is one stretch of pages.
    db.exec(
        "CREATE TABLE samples (sensor INTEGER NOT NULL, time_ms INTEGER NOT NULL, value INTEGER, "
        "status INTEGER NOT NULL, PRIMARY KEY (sensor, time_ms)) WITHOUT ROWID");
    db.exec(std::string("CREATE TABLE minutes") + kRollupColumns);
    db.exec(std::string("CREATE TABLE hours") + kRollupColumns);
    db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value)");
    db.exec(kReadingsView);
}

// Version 1 to 2: a sensor row may stand for a place (the configuration's `id`), whose history goes on
// when its probe, and so its ROM code, changes; a ROM is unique among the rows of no place only. And the
// alarms' changes of state, so that a restart neither repeats nor forgets them.
void migrateToVersion2(SQLite::Database& db) {
    db.exec("DROP VIEW readings");
    db.exec(
        "CREATE TABLE sensors_v2 (id INTEGER PRIMARY KEY, rom TEXT NOT NULL, name TEXT, adapter TEXT NOT "
        "NULL, "
        "place TEXT UNIQUE)");
    db.exec("INSERT INTO sensors_v2 (id, rom, name, adapter) SELECT id, rom, name, adapter FROM sensors");
    db.exec("DROP TABLE sensors");
    db.exec("ALTER TABLE sensors_v2 RENAME TO sensors");
    db.exec("CREATE UNIQUE INDEX sensors_by_rom ON sensors (rom) WHERE place IS NULL");
    db.exec(kReadingsView);
    // In the order they happened (rowid); `sensor` is NULL for an adapter's alarm, `rom` the probe's code
    // at that time.
    db.exec(
        "CREATE TABLE alarm_events (time_ms INTEGER NOT NULL, sensor INTEGER, rom TEXT, name TEXT, "
        "adapter TEXT NOT NULL, kind TEXT NOT NULL, state INTEGER NOT NULL, value INTEGER)");
    db.exec("CREATE INDEX alarm_events_by_time ON alarm_events (time_ms)");
}

bool tableExists(SQLite::Database& db, const char* name) {
    SQLite::Statement q(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?");
    q.bind(1, name);
    return q.executeStep();
}

int userVersion(SQLite::Database& db) {
    return db.execAndGet("PRAGMA user_version").getInt();
}

}  // namespace

void prepareHistorySchema(SQLite::Database& db) {
    if (userVersion(db) == kHistorySchemaVersion) return;
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    const int version = userVersion(db);  // again, inside the transaction: another writer may have moved it
    if (version == kHistorySchemaVersion) return;
    if (version > kHistorySchemaVersion)
        throw std::runtime_error(
            fill(tr("файл истории создан более новой версией zorvaned (версия схемы {})"),
                 {std::to_string(version)}));
    // Each step brings a file of the version before to the next; a new file takes them all.
    if (version == 0) {
        const bool legacy = tableExists(db, "readings");
        if (legacy) db.exec(std::string("ALTER TABLE readings RENAME TO ") + kLegacyTable);
        createVersion1Tables(db);
        if (legacy) setMeta(db, "legacy_copied_rowid", 0);
    }
    if (version <= 1) migrateToVersion2(db);
    db.exec("PRAGMA user_version = " + std::to_string(kHistorySchemaVersion));
    transaction.commit();
}

bool historySchemaCurrent(SQLite::Database& db) {
    return userVersion(db) == kHistorySchemaVersion;
}

bool legacyRowsPending(SQLite::Database& db) {
    return tableExists(db, kLegacyTable);
}

std::optional<std::int64_t> metaInteger(SQLite::Database& db, const std::string& key) {
    SQLite::Statement q(db, "SELECT value FROM meta WHERE key = ?");
    q.bind(1, key);
    if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
    return q.getColumn(0).getInt64();
}

void setMeta(SQLite::Database& db, const std::string& key, std::int64_t value) {
    SQLite::Statement q(db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
    q.bind(1, key);
    q.bind(2, value);
    q.exec();
}

void removeMeta(SQLite::Database& db, const std::string& key) {
    SQLite::Statement q(db, "DELETE FROM meta WHERE key = ?");
    q.bind(1, key);
    q.exec();
}

}  // namespace zorvane::service
