#include "tools/service/history_alarms.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cmath>

#include "tools/service/history_rollup.h"

namespace zorvane::service {
namespace {

std::optional<std::string> textOrNone(SQLite::Statement& row, int column) {
    if (row.getColumn(column).isNull()) return std::nullopt;
    return row.getColumn(column).getString();
}

}  // namespace

void insertAlarmEvent(SQLite::Database& db, const AlarmEvent& event, std::optional<std::int64_t> sensor) {
    SQLite::Statement insert(
        db,
        "INSERT INTO alarm_events (time_ms, sensor, rom, name, adapter, kind, state, value) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, event.timeMs);
    if (sensor)
        insert.bind(2, *sensor);
    else
        insert.bind(2);
    if (!event.rom.empty())
        insert.bind(3, event.rom);
    else
        insert.bind(3);
    if (event.name)
        insert.bind(4, *event.name);
    else
        insert.bind(4);
    insert.bind(5, event.adapter);
    insert.bind(6, event.kind);
    insert.bind(7, event.on ? 1 : 0);
    if (event.celsius)
        insert.bind(8, static_cast<std::int64_t>(std::llround(*event.celsius * kCountsPerDegree)));
    else
        insert.bind(8);
    insert.exec();
}

std::vector<StoredAlarmEvent> readAlarmEvents(SQLite::Database& db, std::int64_t fromMs, std::int64_t toMs,
                                              std::size_t limit) {
    SQLite::Statement select(db,
                             "SELECT e.time_ms, e.rom, s.place, e.name, e.adapter, e.kind, e.state, e.value "
                             "FROM alarm_events e LEFT JOIN sensors s ON s.id = e.sensor "
                             "WHERE e.time_ms BETWEEN ? AND ? ORDER BY e.time_ms DESC, e.rowid DESC LIMIT ?");
    select.bind(1, fromMs);
    select.bind(2, toMs);
    select.bind(3, static_cast<std::int64_t>(limit));
    std::vector<StoredAlarmEvent> events;
    while (select.executeStep()) {
        StoredAlarmEvent e;
        e.timeMs = select.getColumn(0).getInt64();
        e.rom = textOrNone(select, 1);
        e.place = textOrNone(select, 2);
        e.name = textOrNone(select, 3);
        e.adapter = select.getColumn(4).getString();
        e.kind = select.getColumn(5).getString();
        e.on = select.getColumn(6).getInt() != 0;
        if (!select.getColumn(7).isNull()) e.celsius = select.getColumn(7).getInt() / kCountsPerDegree;
        events.push_back(std::move(e));
    }
    std::reverse(events.begin(), events.end());
    return events;
}

AlarmRecall recallAlarms(SQLite::Database& db) {
    AlarmRecall recall;
    // The last event of each alarm: a sensor's by its row and kind, an adapter's by its port.
    SQLite::Statement last(db,
                           "SELECT e.kind, e.state, e.adapter, s.rom, s.place FROM alarm_events e "
                           "LEFT JOIN sensors s ON s.id = e.sensor WHERE e.rowid IN (SELECT max(rowid) FROM "
                           "alarm_events GROUP BY sensor, kind, CASE WHEN sensor IS NULL THEN adapter END)");
    while (last.executeStep()) {
        if (last.getColumn(1).getInt() == 0) continue;
        const std::string kind = last.getColumn(0).getString();
        if (last.getColumn(3).isNull())
            recall.adapterAlarmsOn.push_back(last.getColumn(2).getString());
        else
            recall.sensorAlarmsOn.emplace_back(textOrNone(last, 4).value_or(last.getColumn(3).getString()),
                                               kind);
    }
    SQLite::Statement sensors(db, "SELECT rom, place, adapter FROM sensors");
    while (sensors.executeStep())
        recall.adapterByKey[textOrNone(sensors, 1).value_or(sensors.getColumn(0).getString())] =
            sensors.getColumn(2).getString();
    return recall;
}

}  // namespace zorvane::service
