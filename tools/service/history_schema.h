// The history file's tables and their versions (PRAGMA user_version). Version 0 is the first service's one
// table, a row per reading with its ROM code, adapter and status as text (109 bytes a row); version 1 keeps a
// sensor table, a reading as a small sensor id, the time, the value in 1/16 °C and a status code (about 19
// bytes), rollups per minute and per hour, and a view `readings` with the old table's columns, so a query
// written for version 0 still reads the same rows. Version 2 lets a sensor row stand for a place (the
// configuration's `id`, kept across probes) and keeps the alarms' events.
//
// Opening a version 0 file renames its table and creates the new ones in one transaction; its rows are then
// copied over in batches (each a transaction that also records how far it got), so a kill at any moment
// leaves a file the next start opens and goes on with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace SQLite {
class Database;
}

namespace zorvane::service {

inline constexpr int kHistorySchemaVersion = 2;
// The version 0 table while its rows are being copied.
inline constexpr const char* kLegacyTable = "readings_v0";

// Brings the file to the current version (creating the tables of a new one); the copy of old rows is left
// to copyLegacyRows. Throws SQLite::Exception, or std::runtime_error for a file of a later version.
void prepareHistorySchema(SQLite::Database& db);
// Whether the file is at the current version (a reader refuses any other).
bool historySchemaCurrent(SQLite::Database& db);
bool legacyRowsPending(SQLite::Database& db);

// The meta table: the purge's reference time, how far the copy of old rows got, what each level keeps.
std::optional<std::int64_t> metaInteger(SQLite::Database& db, const std::string& key);
void setMeta(SQLite::Database& db, const std::string& key, std::int64_t value);
void removeMeta(SQLite::Database& db, const std::string& key);

}  // namespace zorvane::service
