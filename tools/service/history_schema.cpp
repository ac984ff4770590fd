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

void createCurrentTables(SQLite::Database& db) {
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
    db.exec(
        "CREATE VIEW readings (time_ms, rom, adapter, celsius, status) AS "
        "SELECT s.time_ms, n.rom, n.adapter, s.value / 16.0, t.reason FROM samples s "
        "JOIN sensors n ON n.id = s.sensor JOIN statuses t ON t.code = s.status");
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
    const bool legacy = tableExists(db, "readings");
    if (legacy) db.exec(std::string("ALTER TABLE readings RENAME TO ") + kLegacyTable);
    createCurrentTables(db);
    if (legacy) setMeta(db, "legacy_copied_rowid", 0);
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
