// zorvane-history-bench: zorvaned's history at the scale of a year. A year of 16 sensors at 10 s written
// through the service's own store (its schema, its rollups, its transactions), then /api/history of one
// sensor over a day, a week, a month and a year at 1000 points through the service's HTTP server (a fresh
// connection each, as the page opens them), the bytes a row takes, the purge of that file with nothing
// to delete, the rows left after the writer started 400 days ahead, and the WAL while a 90-day file is cut
// to one day with rounds written meanwhile. Writes the "History" section of RESULTS.md (replacing the one
// there) and history_results.json. Figures only: nothing is asserted.
//
//   zorvane-history-bench [--work DIR] [--results RESULTS.md] [--days N] [--requests N]
//   zorvane-history-bench --fill FILE --days N --step SECONDS --rom CODE... (a history ending now, for
//                                                                           the service's bench)
#include <httplib.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "onewire/onewire.h"
#include "tests/support/loopback.h"
#include "thermometer/rom.h"
#include "tools/service/history_store.h"
#include "tools/service/history_writer.h"
#include "tools/service/http_server.h"
#include "tools/service/state_table.h"

namespace {

using namespace zorvane::service;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::size_t kRoundsPerBatch = 1000;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Codes of the thermometer family with their CRC, as the service's API takes them.
std::vector<std::string> benchRoms(int n) {
    std::vector<std::string> roms;
    for (int i = 0; i < n; ++i) {
        zorvane::thermometer::Rom rom{0x28, 0xBE, static_cast<std::uint8_t>(i + 1), 0, 0, 0, 0, 0};
        rom[7] = OneWireCrc8(rom.data(), 7);
        roms.push_back(zorvane::thermometer::romText(rom));
    }
    return roms;
}

// Readings that wander like a room's, in 1/16 °C, with a failed read one time in a thousand.
std::optional<double> valueAt(std::int64_t k, std::size_t sensor) {
    if ((k * 31 + static_cast<std::int64_t>(sensor)) % 1000 == 0) return std::nullopt;
    const double c = 18.0 + 2.0 * static_cast<double>(sensor % 5) +
                     3.0 * std::sin(static_cast<double>(k) / 8640.0 * 6.283) +
                     static_cast<double>(k % 7) / 16.0;
    return std::round(c * 16) / 16;
}

// `days` of every sensor at one reading per `stepMs`, ending at `endMs`, through the service's store.
double fill(const std::string& path, double days, std::int64_t stepMs, const std::vector<std::string>& roms,
            std::int64_t endMs) {
    const auto start = Clock::now();
    HistoryStore store(path, HistoryStore::Mode::write);
    const auto steps = static_cast<std::int64_t>(days * kDayMs / stepMs);
    std::vector<RoundOutcome> rounds;
    for (std::int64_t k = 0; k < steps; ++k) {
        RoundOutcome round;
        round.adapter = "/dev/ttyUSB0";
        for (std::size_t s = 0; s < roms.size(); ++s) {
            SensorSnapshot snap;
            snap.rom = roms[s];
            snap.adapter = round.adapter;
            snap.timeMs = endMs - (steps - k) * stepMs + static_cast<std::int64_t>(s) * 45;
            snap.celsius = valueAt(k, s);
            snap.status = snap.celsius ? "ok" : "bad_crc";
            round.sensors.push_back(std::move(snap));
        }
        rounds.push_back(std::move(round));
        if (rounds.size() == kRoundsPerBatch || k + 1 == steps) {
            store.writeRounds(rounds);
            rounds.clear();
        }
    }
    return msSince(start);
}

std::string sqlText(const std::string& path, const std::string& query) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}
double sqlNumber(const std::string& path, const std::string& query) {
    const std::string text = sqlText(path, query);
    return text.empty() ? 0 : std::stod(text);
}

double fileBytes(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<double>(size);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// The service's HTTP server over a history file, as zorvaned runs it (the writer keeps every row here).
struct Server {
    explicit Server(const std::string& path) {
        config.adapters = {{"/dev/ttyUSB0", 10'000'000, 10}};
        config.history.path = path;
        config.history.retentionDays = 36'500;
        config.history.minuteRetentionDays = 36'500;
        table = std::make_unique<StateTable>(config);
        writer = std::make_unique<HistoryWriter>(
            config.history, [](const std::string&) {}, nowMs);
        http = std::make_unique<HttpServer>(
            HttpSources{*table, *writer, path, "/nonexistent", "/nonexistent", nowMs});
        std::string error;
        if (!http->start("127.0.0.1", 0, error)) throw std::runtime_error(error);
    }
    ServiceConfig config;
    std::unique_ptr<StateTable> table;
    std::unique_ptr<HistoryWriter> writer;
    std::unique_ptr<HttpServer> http;
};

// How many rows one request reads: the segments its plan gives, counted in the file.
std::int64_t rowsRead(const std::string& path, std::int64_t from, std::int64_t to, std::size_t points,
                      std::size_t& level) {
    const std::string id = sqlText(path, "SELECT id FROM sensors ORDER BY id LIMIT 1");
    level = chooseLevel(from, to, points);
    std::int64_t rows = 0;
    for (const HistorySegment& s : planSegments(level, from, to, {})) {
        const HistoryLevel& l = kHistoryLevels[s.level];
        rows += static_cast<std::int64_t>(
            sqlNumber(path, std::string("SELECT count(*) FROM ") + l.table + " WHERE sensor = " + id +
                                " AND " + l.timeColumn + " BETWEEN " + std::to_string(s.fromMs) + " AND " +
                                std::to_string(s.toMs)));
    }
    return rows;
}

json historyLatency(const std::string& path, const std::vector<std::string>& roms, std::int64_t endMs,
                    int requests) {
    Server server(path);
    json out = json::array();
    const struct {
        const char* name;
        std::int64_t span;
    } ranges[] = {{"day", kDayMs}, {"week", 7 * kDayMs}, {"month", 30 * kDayMs}, {"year", 365 * kDayMs}};
    for (const auto& range : ranges) {
        std::vector<double> ms;
        std::size_t points = 0;
        for (int i = 0; i < requests; ++i) {
            httplib::Client client("127.0.0.1", server.http->port());
            client.set_read_timeout(30);
            const std::string query = "/api/history?rom=" + roms[static_cast<std::size_t>(i) % roms.size()] +
                                      "&from=" + std::to_string((endMs - range.span) / 1000) +
                                      "&to=" + std::to_string(endMs / 1000) + "&points=1000";
            const auto start = Clock::now();
            const auto res = client.Get(query);
            ms.push_back(msSince(start));
            if (!res || res->status != 200) throw std::runtime_error("/api/history failed");
            points = json::parse(res->body)["points"].size();
        }
        std::size_t level = 0;
        const std::int64_t rows = rowsRead(path, endMs - range.span, endMs, 1000, level);
        out.push_back({{"range", range.name},
                       {"p50_ms", percentile(ms, 0.5)},
                       {"p99_ms", percentile(ms, 0.99)},
                       {"points", points},
                       {"rows_read", rows},
                       {"level", kHistoryLevels[level].table}});
        std::fprintf(stderr, "  %s: p50 %.2f ms, p99 %.2f ms, %zu points from %lld rows\n", range.name,
                     percentile(ms, 0.5), percentile(ms, 0.99), points, static_cast<long long>(rows));
    }
    return out;
}

// The purge of every level of a file with nothing older than the cut, as the writer runs it.
json purgeNothing(const std::string& path) {
    std::vector<double> ms;
    for (int run = 0; run < 20; ++run) {
        HistoryStore store(path, HistoryStore::Mode::write);
        const auto oldest = static_cast<std::int64_t>(sqlNumber(path, "SELECT min(start_ms) FROM hours"));
        const auto start = Clock::now();
        for (std::size_t level = 0; level < kLevelCount; ++level)
            store.purgeStep(level, oldest - kDayMs, 20'000);
        ms.push_back(msSince(start));
    }
    return {{"p50_ms", percentile(ms, 0.5)}, {"max_ms", percentile(ms, 1.0)}};
}

// A writer on `path` with `retention` days, on a wall clock `offsetMs` off; rounds every 100 ms until its
// first purge ends. The largest -wal seen, how long a round waited at most, how long the purge took.
json writerRun(const std::string& path, int retention, std::int64_t offsetMs,
               const std::vector<std::string>& roms) {
    HistoryConfig config;
    config.path = path;
    config.retentionDays = retention;
    std::vector<std::string> log;
    std::mutex logMutex;
    const auto wall = [offsetMs] { return nowMs() + offsetMs; };
    const double before = sqlNumber(path, "SELECT count(*) FROM samples");
    const auto start = Clock::now();
    HistoryWriter writer(
        config,
        [&](const std::string& line) {
            const std::lock_guard lock(logMutex);
            log.push_back(line);
        },
        wall);
    double maxWal = 0, maxWait = 0;
    std::uint64_t written = 0;
    while (writer.health().purges == 0 && msSince(start) < 600'000) {
        RoundOutcome round;
        round.adapter = "/dev/ttyUSB0";
        for (const auto& rom : roms) {
            SensorSnapshot s;
            s.rom = rom;
            s.adapter = round.adapter;
            s.timeMs = wall();
            s.celsius = 21.5;
            s.status = "ok";
            round.sensors.push_back(s);
        }
        const auto sent = Clock::now();
        writer.publish(round);
        ++written;
        while (writer.health().roundsWritten < written) {
            maxWal = std::max(maxWal, fileBytes(path + "-wal"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        maxWait = std::max(maxWait, msSince(sent));
        maxWal = std::max(maxWal, fileBytes(path + "-wal"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double purgeMs = msSince(start);
    const double walAfter = fileBytes(path + "-wal");
    writer.stop();
    const double after =
        sqlNumber(path, "SELECT count(*) FROM samples") - static_cast<double>(written * roms.size());
    return {{"rows_before", before},
            {"rows_after", after},
            {"max_wal_mib", maxWal / 1048576},
            {"wal_after_mib", walAfter / 1048576},
            {"max_round_wait_ms", maxWait},
            {"purge_s", purgeMs / 1000},
            {"rounds", written}};
}

void writeSection(const std::string& results, const json& r) {
    std::ostringstream md;
    md << "## History\n\n";
    md << "zorvaned's history file with " << r["sensors"]
       << " sensors at one reading per 10 s, written through the "
       << "service's own store (its schema, rollups and transactions of " << kRoundsPerBatch << " rounds). "
       << "/api/history through the service's HTTP server, a fresh connection per request, " << r["requests"]
       << " requests per range, 1000 points, one sensor each.\n\n";
    md << "| figure | result | target |\n|---|---|---|\n";
    const auto& y = r["year"];
    char line[512];
    std::snprintf(line, sizeof line,
                  "| a year written (%.0f rows) | %.0f s, %.0f rows/s | fast and honest |\n",
                  y["rows"].get<double>(), y["fill_s"].get<double>(),
                  y["rows"].get<double>() / y["fill_s"].get<double>());
    md << line;
    for (const auto& h : r["history"]) {
        const std::string name = h["range"];
        const char* target = name == "year" ? "<= 30 ms" : name == "day" ? "<= 10 ms" : "-";
        std::snprintf(
            line, sizeof line,
            "| /api/history a %s, p50 / p99 | %.2f / %.2f ms (%d points from %lld %s rows) | %s |\n",
            name.c_str(), h["p50_ms"].get<double>(), h["p99_ms"].get<double>(), h["points"].get<int>(),
            h["rows_read"].get<long long>(), h["level"].get<std::string>().c_str(), target);
        md << line;
    }
    std::snprintf(line, sizeof line, "| bytes per reading, its table with its key | %.1f | <= 20 |\n",
                  y["samples_bytes_per_row"].get<double>());
    md << line;
    std::snprintf(line, sizeof line,
                  "| bytes per reading, the whole file (rows, minutes, hours) | %.1f (minutes %.1f, hours "
                  "%.2f) | - |\n",
                  y["file_bytes_per_row"].get<double>(), y["minutes_bytes_per_row"].get<double>(),
                  y["hours_bytes_per_row"].get<double>());
    md << line;
    std::snprintf(line, sizeof line,
                  "| purge of the year's file, nothing to delete, p50 / max | %.2f / %.2f ms | <= 50 ms |\n",
                  r["purge_nothing"]["p50_ms"].get<double>(), r["purge_nothing"]["max_ms"].get<double>());
    md << line;
    const auto& step = r["step_400"];
    std::snprintf(
        line, sizeof line,
        "| rows lost to a start 400 days ahead (90-day file, retention 90) | %.0f of %.0f | none |\n",
        step["rows_before"].get<double>() - step["rows_after"].get<double>(),
        step["rows_before"].get<double>());
    md << line;
    const auto& cut = r["cut_to_1"];
    std::snprintf(line, sizeof line,
                  "| WAL while 90 days are cut to 1 (%.0f rows left of %.0f), largest / after | %.1f / %.1f "
                  "MiB | <= 64 MiB |\n",
                  cut["rows_after"].get<double>(), cut["rows_before"].get<double>(),
                  cut["max_wal_mib"].get<double>(), cut["wal_after_mib"].get<double>());
    md << line;
    std::snprintf(line, sizeof line,
                  "| that purge: its time, and the longest a round waited meanwhile | %.1f s, %.1f ms | "
                  "never blocking |\n",
                  cut["purge_s"].get<double>(), cut["max_round_wait_ms"].get<double>());
    md << line;
    md << "\nBefore (the first schema, from the issue): a year of one sensor at 1000 points 2,560 ms, a day "
          "12.5 ms, "
          "109 bytes per reading, the purge of a 50-million-row file with nothing to delete 1.8 s, every row "
          "lost to a "
          "+400-day step, the WAL 575 MB after cutting 90 days to 1.\n";

    std::string text;
    {
        std::ifstream in(results);
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    const auto begin = text.find("\n## History\n");
    if (begin != std::string::npos) {
        const auto end = text.find("\n## ", begin + 1);
        text.erase(begin + 1, end == std::string::npos ? std::string::npos : end - begin);
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "\n" + md.str();
    std::ofstream(results) << text;
}

int fillCommand(int argc, char** argv) {
    std::string file;
    double days = 1, step = 10;
    std::vector<std::string> roms;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--fill") file = argv[i + 1];
        if (a == "--days") days = std::stod(argv[i + 1]);
        if (a == "--step") step = std::stod(argv[i + 1]);
        if (a == "--rom") roms.push_back(argv[i + 1]);
    }
    if (file.empty() || roms.empty()) return 2;
    fill(file, days, static_cast<std::int64_t>(step * 1000), roms, nowMs());
    std::printf("%.0f\n", days * kDayMs / (step * 1000) * static_cast<double>(roms.size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--fill") return fillCommand(argc, argv);
    std::string work = std::filesystem::temp_directory_path() / "zorvane-history-bench";
    std::string results;
    double days = 365;
    int requests = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--work") work = argv[i + 1];
        if (a == "--results") results = argv[i + 1];
        if (a == "--days") days = std::stod(argv[i + 1]);
        if (a == "--requests") requests = std::stoi(argv[i + 1]);
    }
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    const auto roms = benchRoms(16);
    const std::int64_t end = nowMs();
    json r = {{"sensors", roms.size()}, {"requests", requests}};
    try {
        const std::string year = work + "/year.sqlite";
        std::fprintf(stderr, "history: %g days of %zu sensors at 10 s...\n", days, roms.size());
        const double fillMs = fill(year, days, 10'000, roms, end);
        const double rows = sqlNumber(year, "SELECT count(*) FROM samples");
        const auto bytesOf = [&](const char* table) {
            return sqlNumber(year,
                             std::string("SELECT sum(pgsize) FROM dbstat WHERE name = '") + table + "'") /
                   rows;
        };
        r["year"] = {{"rows", rows},
                     {"fill_s", fillMs / 1000},
                     {"samples_bytes_per_row", bytesOf("samples")},
                     {"minutes_bytes_per_row", bytesOf("minutes")},
                     {"hours_bytes_per_row", bytesOf("hours")},
                     {"file_bytes_per_row", fileBytes(year) / rows}};
        std::fprintf(stderr, "history: /api/history...\n");
        r["history"] = historyLatency(year, roms, end, requests);
        std::fprintf(stderr, "history: the purge with nothing to delete...\n");
        r["purge_nothing"] = purgeNothing(year);
        std::filesystem::remove(year);

        const std::string ninety = work + "/ninety.sqlite";
        std::fprintf(stderr, "history: 90 days, started 400 days ahead, then cut to 1 day...\n");
        fill(ninety, std::min(days, 90.0), 10'000, roms, end);
        r["step_400"] = writerRun(ninety, 90, 400 * kDayMs, roms);
        r["cut_to_1"] = writerRun(ninety, 1, 0, roms);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "history bench: %s\n", e.what());
        return 1;
    } catch (const HistoryError& e) {
        std::fprintf(stderr, "history bench: %s\n", e.failure.text.c_str());
        return 1;
    }
    std::filesystem::remove_all(work);
    std::printf("%s\n", r.dump(2).c_str());
    if (!results.empty()) {
        writeSection(results, r);
        std::ofstream(std::filesystem::path(results).parent_path() / "history_results.json")
            << r.dump(2) << "\n";
    }
    return 0;
}
