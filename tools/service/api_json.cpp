#include "tools/service/api_json.h"

#include <nlohmann/json.hpp>

#include "common/iso_time.h"

namespace zorvane::service {
namespace {

using nlohmann::json;

template <class T>
json orNull(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

json timeOrNull(const std::optional<std::int64_t>& ms) {
    return ms ? json(isoUtcMsText(*ms)) : json(nullptr);
}

}  // namespace

std::string sensorsJson(const std::vector<SensorSnapshot>& sensors, std::int64_t nowMs) {
    json out = json::array();
    for (const SensorSnapshot& s : sensors) {
        out.push_back({
            {"rom", s.rom},
            {"name", orNull(s.name)},
            {"id", orNull(s.id)},
            {"adapter", s.adapter},
            {"celsius", orNull(s.celsius)},
            {"status", s.status},
            {"time", isoUtcMsText(s.timeMs)},
            {"age_s", static_cast<double>(nowMs - s.timeMs) / 1000.0},
            {"alarm", orNull(s.alarm)},
            {"last_good", timeOrNull(s.lastGoodMs)},
            {"low", orNull(s.low)},
            {"high", orNull(s.high)},
            {"order", orNull(s.order)},
        });
    }
    return out.dump();
}

std::string historyJson(const std::string& rom, const std::vector<HistoryPoint>& points,
                        const std::optional<std::string>& place) {
    json list = json::array();
    for (const HistoryPoint& p : points) list.push_back({p.timeMs, orNull(p.celsius)});
    return json{
        {"rom", rom.empty() ? json(nullptr) : json(rom)}, {"id", orNull(place)}, {"points", std::move(list)}}
        .dump();
}

std::string alarmsJson(const std::vector<StoredAlarmEvent>& events) {
    json list = json::array();
    for (const StoredAlarmEvent& e : events)
        list.push_back({
            {"time", isoUtcMsText(e.timeMs)},
            {"kind", e.kind},
            {"state", e.on ? "on" : "off"},
            {"rom", orNull(e.rom)},
            {"id", orNull(e.place)},
            {"name", orNull(e.name)},
            {"adapter", e.adapter},
            {"celsius", orNull(e.celsius)},
        });
    return list.dump();
}

std::string healthJson(const std::vector<AdapterSnapshot>& adapters, const HistoryHealth& history,
                       const ConfigState& config) {
    json list = json::array();
    bool allUp = true;
    for (const AdapterSnapshot& a : adapters) {
        const char* state = a.rounds == 0 ? "waiting" : a.up ? "up" : "down";
        allUp = allUp && a.rounds > 0 && a.up;
        list.push_back({
            {"adapter", a.port},
            {"id", orNull(a.id)},
            {"alarm", a.alarm},
            {"state", state},
            {"period_s", a.periodSeconds},
            {"rounds", a.rounds},
            {"skipped_rounds", a.skippedRounds},
            {"last_round", timeOrNull(a.lastRoundMs)},
            {"last_round_duration_s",
             a.rounds ? json(static_cast<double>(a.lastDurationUs) / 1e6) : json(nullptr)},
        });
    }
    json h = {
        {"path", history.path},
        {"state", history.ok ? "ok" : "error"},
        {"error", history.ok ? json(nullptr) : json(history.error)},
        {"disk_full", history.diskFull},
        {"last_write", timeOrNull(history.lastWriteMs)},
        {"rounds_written", history.roundsWritten},
        {"queued_rounds", history.queuedRounds},
        {"dropped_rounds", history.droppedRounds},
        {"newest_reading", timeOrNull(history.newestReadingMs)},
        {"clock_step", history.clockStep
                           ? json{{"time", isoUtcMsText(history.clockStep->atMs)},
                                  {"step_s", static_cast<double>(history.clockStep->stepMs) / 1000.0},
                                  {"at_start", history.clockStep->atStart}}
                           : json(nullptr)},
        {"copying_old_rows", history.copyingOldRows},
        {"last_purge", timeOrNull(history.lastPurgeMs)},
        {"file_lost", history.fileLostMs ? json{{"time", isoUtcMsText(*history.fileLostMs)},
                                                {"replaced", history.fileReplaced}}
                                         : json(nullptr)},
    };
    const json c = {
        {"file", config.file},
        {"sha256", config.sha256},
        {"read", isoUtcMsText(config.readMs)},
        {"reloads", config.reloads},
        {"refused", config.refusedMs
                        ? json{{"time", isoUtcMsText(*config.refusedMs)}, {"error", config.refusal}}
                        : json(nullptr)},
    };
    return json{{"status", allUp && history.ok ? "ok" : "degraded"},
                {"adapters", std::move(list)},
                {"history", std::move(h)},
                {"config", c}}
        .dump();
}

std::string errorJson(const std::string& text) {
    return json{{"error", text}}.dump();
}

}  // namespace zorvane::service
