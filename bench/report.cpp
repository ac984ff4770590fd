/*
 * Turns one finished Report into two files with the same measurements: Markdown for people, with
 * tables and verdicts on the targets, and JSON for programs. writeReport fixes the machine and the
 * time once and hands them to markdown() and json(). The Markdown side builds one table per kind
 * of row, picking rows by their table field and, for the targets, by their exact operation name,
 * so a renamed operation drops out of its target line without an error. Ratios are worked out here
 * from the medians and bounds, not stored in the report.
 */
#include "bench/report.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bench/link_bench.h"

namespace zorvane::bench {
namespace {

// The CPU name comes from the first "model name" line, as the file repeats it for each processor;
// where no such line exists the text stays "unknown CPU".
std::string machine() {
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            // The value starts two characters after the colon, past the colon itself and the space
            // behind it.
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname u{};
    uname(&u);
    return cpu + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs, " + u.sysname + " " +
           u.release;
}

std::string utcNow() {
    char text[32];
    const std::time_t t = std::time(nullptr);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
    return text;
}

// The high-water mark of the whole process up to this call, which Linux gives in KiB. It can only
// grow, so whatever ran earlier in the process counts too.
long peakRssKib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// printf into a std::string.
template <class... Args>
std::string format(const char* pattern, Args... args) {
    // A longer result is cut at 511 characters, so long prose is appended to the Markdown directly
    // and only rows and short sentences come through here. Strings must be passed as c_str(),
    // since the arguments go to a C variadic function.
    char text[512];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// A median of 11 ms over a bound of 10 ms gives 1.1. A row without a bound gives 0 instead of a
// division by zero; callers that must tell the two apart test boundMs themselves.
double ratio(const Row& r) {
    return r.boundMs > 0 ? r.wall.median / r.boundMs : 0;
}

// Gives "20" when nothing failed and "20 (2 failed)" otherwise.
std::string samplesCell(const Row& r) {
    return std::to_string(r.samples) + (r.failures ? " (" + std::to_string(r.failures) + " failed)" : "");
}

// Returns the first match that has samples, or null, so a caller can leave out a comparison whose
// row is absent or failed throughout. The pointer refers into report.rows and lasts only as long
// as that vector is unchanged.
const Row* find(const Report& report, Table table, const std::string& what, int latencyMs) {
    for (const auto& r : report.rows)
        if (r.table == table && r.what == what && r.latencyMs == latencyMs && r.samples > 0) return &r;
    return nullptr;
}

// The commands' cycle through the link against the plain client of the same run, and its CPU.
std::string commandCycleTargets(const Report& report) {
    // The two spaces before the newline are Markdown's hard line break; they keep each target on
    // its own line within one paragraph.
    std::string plain = "  \nTarget, the commands' cycle through the link at most 1.05 x the plain client's:";
    std::string polled = "  \nThe same against the plain client with the link's reset loop:";
    std::string cpu =
        "  \nTarget, the link's CPU per cycle at most 1 ms (the plain client with the reset loop):";
    bool any = false;
    for (const auto& r : report.rows) {
        if (r.table != Table::oneSensor || r.what != kCommandCycleLink || r.samples == 0) continue;
        // p is the plain client's row and q the one with the link's reset loop, both at the same
        // setting as r. All three lines need the pair, so a setting that lacks either is skipped.
        // With medians of 10.4 ms for the link and 10.0 ms for p, x is 1.040 and the target is
        // met.
        const Row* p = nullptr;
        const Row* q = nullptr;
        for (const auto& o : report.rows) {
            if (o.table != Table::oneSensor || o.setting != r.setting || o.samples == 0) continue;
            if (o.what == kCommandCyclePlain) p = &o;
            if (o.what == kCommandCyclePlainPolled) q = &o;
        }
        if (!p || !q) continue;
        any = true;
        const double x = r.wall.median / p->wall.median, y = r.wall.median / q->wall.median;
        plain += format(" %s %.3f (%s);", r.setting.c_str(), x, x <= 1.05 ? "met" : "missed");
        polled += format(" %s %.3f;", r.setting.c_str(), y);
        cpu += format(" %s %.2f ms (%s; %.2f ms);", r.setting.c_str(), r.cpuMs,
                      r.cpuMs <= 1.0 ? "met" : "missed", q->cpuMs);
    }
    // Without a complete pair the lines would be headings with no figures, so nothing is added to
    // the report.
    if (!any) return "";
    for (auto* line : {&plain, &polled, &cpu}) line->back() = '.';
    return plain + polled + cpu;
}

std::string oneSensorTable(const Report& report) {
    std::string md =
        "| Operation | Setting | Median | p95 | Bound | Median / bound | CPU per op | Samples |\n";
    md += "|---|---|---|---|---|---|---|---|\n";
    for (const auto& r : report.rows) {
        if (r.table != Table::oneSensor) continue;
        // A negative cpuMs marks a row whose CPU time was not taken; its cell stays blank, while a
        // true 0 is printed.
        const std::string cpu = r.cpuMs >= 0 ? format("%.2f ms", r.cpuMs) : "";
        md += format("| %s | %s | %.2f | %.2f | %.2f | %.3f | %s | %s |\n", r.what.c_str(), r.setting.c_str(),
                     r.wall.median, r.wall.p95, r.boundMs, ratio(r), cpu.c_str(), samplesCell(r).c_str());
    }
    md += "\nTarget, cycle at most 1.10 x its bound:";
    for (const auto& r : report.rows) {
        if (r.table != Table::oneSensor || r.what != "cycle") continue;
        md += format(" %s %.3f (%s);", r.setting.c_str(), ratio(r), ratio(r) <= 1.10 ? "met" : "missed");
    }
    // Each entry ends in a semicolon, and the last one becomes the full stop. With no entry it is
    // the heading's colon that is replaced.
    md.back() = '.';
    md += commandCycleTargets(report);
    return md + "\n";
}

std::string manySensorTable(const Report& report) {
    std::string md =
        "| Operation | Latency | Per device, median | p95 | Floor | Median / floor | Samples |\n";
    md += "|---|---|---|---|---|---|---|\n";
    std::vector<int> latencies;
    for (const auto& r : report.rows) {
        if (r.table != Table::manySensors) continue;
        // Compares with the last latency only, so rows of one latency must stand together: 1, 1,
        // 4, 4 gives 1 and 4, but 1, 4, 1 would print the figures for 1 twice.
        if (latencies.empty() || latencies.back() != r.latencyMs) latencies.push_back(r.latencyMs);
        md += format("| %s | %s | %.2f | %.2f | %.2f | %.3f | %s |\n", r.what.c_str(), r.setting.c_str(),
                     r.wall.median, r.wall.p95, r.boundMs, ratio(r), samplesCell(r).c_str());
    }
    std::string burst = "\nTarget, OneWireSearchBurst at most 1.10 x its floor:";
    std::string peer = "  \nTarget, OneWireSearchBurst faster than owserver (owserver / burst):";
    std::string match = "  \nTarget, OneWireMatchReadScratchpad at most 1.10 x its floor:";
    for (int latency : latencies) {
        const Row* b = find(report, Table::manySensors, "OneWireSearchBurst", latency);
        const Row* o = find(report, Table::manySensors, "OWFS owserver, owdir /uncached", latency);
        const Row* m = find(report, Table::manySensors, "OneWireMatchReadScratchpad", latency);
        if (b) burst += format(" %d ms %.3f (%s);", latency, ratio(*b), ratio(*b) <= 1.10 ? "met" : "missed");
        // This ratio is the peer over the burst, the reverse of the bound ratios, so larger is
        // better: 30 ms against 10 ms gives 3.00, and anything above 1 meets the target.
        if (b && o) {
            const double x = o->wall.median / b->wall.median;
            peer += format(" %d ms %.2f (%s);", latency, x, x > 1 ? "met" : "missed");
        }
        if (m) match += format(" %d ms %.3f (%s);", latency, ratio(*m), ratio(*m) <= 1.10 ? "met" : "missed");
    }
    for (auto* line : {&burst, &peer, &match}) line->back() = '.';
    return md + burst + peer + match + "\n";
}

std::string readCommandTable(const Report& report) {
    // The row that carries a target is taken to be zorvane-cli's, as no name is compared here; if
    // several carry one, the last wins. It must be found before the table is written, because
    // every row is divided by its median: 1600 ms against 800 ms gives 2.00, and its own row shows
    // 1.00.
    const Row* cli = nullptr;
    for (const auto& r : report.rows)
        if (r.table == Table::readCommand && r.boundMs > 0 && r.samples > 0) cli = &r;
    std::string md =
        "| Program | Median | p95 | Target | Median / target | Time / zorvane-cli's | Samples |\n";
    md += "|---|---|---|---|---|---|---|\n";
    for (const auto& r : report.rows) {
        if (r.table != Table::readCommand) continue;
        // Rows without a target get blank cells here, not a ratio of 0 that would read as a
        // result.
        const std::string target = r.boundMs > 0 ? format("%.0f", r.boundMs) : "";
        const std::string targetRatio = r.boundMs > 0 ? format("%.3f", ratio(r)) : "";
        const std::string toCli =
            cli && r.samples > 0 ? format("%.2f", r.wall.median / cli->wall.median) : "";
        md += format("| %s | %.0f | %.0f | %s | %s | %s | %s |\n", r.what.c_str(), r.wall.median, r.wall.p95,
                     target.c_str(), targetRatio.c_str(), toCli.c_str(), samplesCell(r).c_str());
    }
    return md;
}

// The first four ticks have their own columns and the rest are summed: counts of 5, 1, 0, 0, 2, 0,
// 1, 0 give 3 under "5 or later". The row must hold at least four counts, and the 8 in the last
// heading is fixed text that has to follow kTicksWatched in the recovery benchmark.
std::string recoveryTable(const Report& report) {
    std::string md =
        "| Fault | Ticks on | Back on tick 1 | 2 | 3 | 4 | 5 or later | Not within 8 "
        "|\n|---|---|---|---|---|---|---|---|\n";
    for (const auto& r : report.recovery) {
        int later = 0;
        for (std::size_t k = 4; k < r.backOnTick.size(); ++k) later += r.backOnTick[k];
        md += format("| %s | %d | %d | %d | %d | %d | %d | %d |\n", r.fault.c_str(), r.ticksOn,
                     r.backOnTick[0], r.backOnTick[1], r.backOnTick[2], r.backOnTick[3], later, r.never);
    }
    return md;
}

std::string markdown(const Report& report, const std::string& where, const std::string& when) {
    std::string md = "# Benchmark results\n\n";
    md += "Machine: " + where + "  \nDate: " + when + "  \nCommand: `" + report.command + "`\n\n";
    md += "## The link with one sensor\n\n";
    md +=
        "Times in ms on zorvane-sim's pseudo-terminal through the POSIX serial facility (wire time on). The "
        "bound is what the wire allows: the characters at their baud rate (10 bits each), one latency per "
        "round trip, and the reset loop's 2 ms sleeps. The Skip ROM cycle is reset + Skip ROM + Read "
        "Scratchpad, "
        "reset + Skip ROM + Convert T, each command its own burst, through the link and through a plain "
        "client "
        "(raw termios, one write a burst, blocking reads, a 2 ms sleep before the reset's echo is read), "
        "taking "
        "turns on the same simulator; the plain client runs it once more with the link's reset loop, which "
        "sleeps 2 ms before every look at the queue.\n\n";
    md += oneSensorTable(report);
    md += format(
        "\nHeap allocations per cycle: %.2f (%.0f bytes): the scratch buffers of its bursts and of the "
        "flushes that found bytes waiting.  \nPeak RSS of the benchmark (the link alone): %ld KiB.\n",
        report.allocationsPerCycle, report.allocatedBytesPerCycle, peakRssKib());
    // The window is optional: unmeasured, its sentence is left out here, while the JSON keeps the
    // object and sets its "measured" flag to false.
    if (report.window.measured) {
        const auto& w = report.window;
        md += format(
            "Linux window, ticking on zorvane-sim (wire time): RSS %ld KiB 10 s after the first reading, %ld "
            "KiB at 60 s (%+ld KiB); CPU %.2f ms per tick; between ticks %.3f ms of CPU and %.2f wake-ups "
            "per "
            "second (0.1 s to 0.8 s after each of 20 ticks, all threads).\n",
            w.rss10Kb, w.rss60Kb, w.rss60Kb - w.rss10Kb, w.cpuMsPerTick, w.idleCpuMsPerS, w.idleWakeupsPerS);
    }
    md += "\n## Eight sensors on one adapter, beside the peers\n\n";
    md += "The same zorvane-sim and sensors for every program at each latency; " + report.adapter +
          ". Search times are per device found (a whole enumeration over the devices it found); the peers' "
          "are whole processes, start-up included. Every search is held against the floor of the burst "
          "search (the reset, 65 round trips and 200 slots per device), except OneWireSearch, which makes "
          "194 round trips by design and is held against its own.\n\n";
    md += manySensorTable(report);
    md += "\n## Reading eight sensors at 4 ms latency, as a whole process\n\n";
    md +=
        "With the eight ROM codes known to each program (zorvane-cli's arguments, digitemp's configuration "
        "from -i, OWFS's paths). The target is one 12-bit conversion (750 ms) plus 1.10 x the floor of "
        "eight addressed reads.\n\n";
    md += readCommandTable(report);
    if (!report.recovery.empty()) {
        md += "\n## The reading back after a fault, over a real pseudo-terminal\n\n";
        md +=
            "The window's measurement cycle ticking once a second on zorvane-sim (wire time, one sensor): "
            "each fault on for the ticks given, then off; the runs counted by the tick after its end on "
            "which the field showed a reading again.\n\n";
        md += recoveryTable(report);
    }
    // The blank line before each note makes it a paragraph of its own.
    for (const auto& note : report.notes) md += "\n" + note + "\n";
    return md;
}

nlohmann::json json(const Report& report, const std::string& where, const std::string& when) {
    // Indexed by the numeric value of Table, so the names must stay in the order of its
    // enumerators, and a new enumerator needs a name here.
    static const char* const kTables[] = {"one_sensor", "many_sensors", "read_command"};
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& r : report.rows) {
        nlohmann::json row = {{"table", kTables[static_cast<int>(r.table)]},
                              {"operation", r.what},
                              {"setting", r.setting},
                              {"latency_ms", r.latencyMs},
                              {"median_ms", r.wall.median},
                              {"p95_ms", r.wall.p95},
                              {"bound_ms", r.boundMs},
                              {"samples", r.samples},
                              {"failures", r.failures}};
        // Ratio and CPU time are left out when they do not apply, so a reader must test for the
        // key; a 0 would look like a measurement.
        if (r.boundMs > 0) row["ratio"] = ratio(r);
        if (r.cpuMs >= 0) row["cpu_ms"] = r.cpuMs;
        rows.push_back(row);
    }
    nlohmann::json recovery = nlohmann::json::array();
    for (const auto& r : report.recovery)
        recovery.push_back({{"fault", r.fault},
                            {"ticks_on", r.ticksOn},
                            {"back_on_tick", r.backOnTick},
                            {"never", r.never}});
    const auto& w = report.window;
    return {{"machine", where},
            {"date", when},
            {"command", report.command},
            {"adapter", report.adapter},
            {"rows", rows},
            {"allocations_per_cycle", report.allocationsPerCycle},
            {"allocated_bytes_per_cycle", report.allocatedBytesPerCycle},
            {"peak_rss_link_kib", peakRssKib()},
            {"window",
             {{"measured", w.measured},
              {"rss_10s_kib", w.rss10Kb},
              {"rss_60s_kib", w.rss60Kb},
              {"cpu_ms_per_tick", w.cpuMsPerTick},
              {"idle_cpu_ms_per_s", w.idleCpuMsPerS},
              {"idle_wakeups_per_s", w.idleWakeupsPerS}}},
            {"recovery", recovery},
            {"notes", report.notes}};
}

}  // namespace

// Both files replace earlier ones of the same name. The streams do not create dir: if it does not
// exist, neither opens and the result is false.
bool writeReport(const std::string& dir, const Report& report) {
    // Taken once, so that both files carry the same machine and the same minute.
    const std::string where = machine();
    const std::string when = utcNow();
    std::ofstream md(dir + "/RESULTS.md");
    md << markdown(report, where, when);
    std::ofstream js(dir + "/results.json");
    js << json(report, where, when).dump(2) << "\n";
    return md.good() && js.good();
}

}  // namespace zorvane::bench
