#include "tools/service/http_history.h"

#include <utility>

#include "common/translate.h"
#include "thermometer/rom.h"
#include "tools/service/api_json.h"
#include "tools/service/history_csv.h"
#include "tools/service/history_store.h"
#include "tools/service/time_text.h"

namespace zorvane::service {
namespace {

constexpr std::int64_t kDefaultSpanMs = 24 * 3600 * 1000;
constexpr std::size_t kDefaultPoints = 1000;
constexpr std::size_t kMaxPoints = 100'000;
constexpr std::size_t kDefaultAlarms = 1000;
constexpr std::size_t kMaxAlarms = 10'000;

// from and to into `query`: either may be left out.
std::optional<std::string> readRange(const std::function<std::optional<std::string>(const char*)>& parameter,
                                     std::int64_t nowMs, HistoryQuery& query) {
    query.toMs = nowMs;
    query.fromMs = nowMs - kDefaultSpanMs;
    const auto from = parameter("from"), to = parameter("to");
    for (auto [name, text, target] :
         {std::tuple{"from", &from, &query.fromMs}, std::tuple{"to", &to, &query.toMs}}) {
        if (!*text) continue;
        const auto time = parseTimeParameter(**text);
        if (!time) return fill(tr("{}: ожидается время ISO 8601 или секунды Unix"), {name});
        *target = *time;
    }
    if (!from && to) query.fromMs = query.toMs - kDefaultSpanMs;
    if (query.fromMs > query.toMs) return std::string(tr("from позже to"));
    return std::nullopt;
}

bool plainIdentifier(const std::string& text) {
    return !text.empty() && text.size() <= 64 &&
           text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
               std::string::npos;
}

}  // namespace

std::variant<HistoryQuery, std::string> historyQueryOf(
    const std::function<std::optional<std::string>(const char*)>& parameter, std::int64_t nowMs) {
    HistoryQuery query;
    const auto rom = parameter("rom");
    const auto id = parameter("id");
    if (id) {
        if (!plainIdentifier(*id))
            return std::string(tr("id: нужно место датчика из конфигурации (буквы, цифры, _)"));
        query.place = *id;
    }
    if (rom) {
        const thermometer::RomParse parsed = thermometer::parseRom(*rom);
        if (!parsed.error.empty()) return "rom: " + std::string(tr(parsed.error.c_str()));
        query.rom = thermometer::romText(parsed.rom);
    } else if (!id) {
        return std::string(tr("rom: нужен код датчика, 16 шестнадцатеричных цифр"));
    }
    if (const auto refused = readRange(parameter, nowMs, query)) return *refused;

    query.points = kDefaultPoints;
    if (const auto text = parameter("points")) {
        const bool digits =
            !text->empty() && text->size() <= 6 && text->find_first_not_of("0123456789") == std::string::npos;
        query.points = digits ? std::stoul(*text) : 0;
        if (query.points < 3 || query.points > kMaxPoints)
            return std::string(tr("points: ожидается число от 3 до 100000"));
    }
    return query;
}

std::variant<HistoryQuery, std::string> alarmsQueryOf(
    const std::function<std::optional<std::string>(const char*)>& parameter, std::int64_t nowMs) {
    HistoryQuery query;
    query.alarms = true;
    if (const auto refused = readRange(parameter, nowMs, query)) return *refused;
    query.points = kDefaultAlarms;
    if (const auto text = parameter("limit")) {
        const bool digits =
            !text->empty() && text->size() <= 5 && text->find_first_not_of("0123456789") == std::string::npos;
        query.points = digits ? std::stoul(*text) : 0;
        if (query.points < 1 || query.points > kMaxAlarms)
            return std::string(tr("limit: ожидается число от 1 до 10000"));
    }
    return query;
}

HttpAnswer readHistory(const std::string& path, const HistoryQuery& query) {
    try {
        HistoryStore store(path, HistoryStore::Mode::read);
        if (query.alarms) return {200, alarmsJson(store.alarmEvents(query.fromMs, query.toMs, query.points))};
        const auto points =
            store.queryThinned(query.rom, query.fromMs, query.toMs, query.points, query.place);
        if (query.csv)
            return {200, historyCsv(query.rom.empty() ? *query.place : query.rom, points),
                    "text/csv; charset=utf-8"};
        return {200, historyJson(query.rom, points, query.place)};
    } catch (const HistoryError& e) {
        return {503, errorJson(fill(tr("история недоступна: {}"), {e.failure.text}))};
    }
}

}  // namespace zorvane::service
