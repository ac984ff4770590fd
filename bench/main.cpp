// zorvane-bench: the link through platform/posix on zorvane-sim's pseudo-terminal, beside what the wire
// allows. For each setting (--wire-time alone, then with 1 ms and 16 ms of USB latency) it times the
// measurement cycle, its CPU time with the options word 0 and OW_OPT_YIELD, OneWireOpen and
// OneWireResetSkipRom alone, and the ROM search per device over 1, 8 and 32 sensors; it counts heap
// allocations per cycle and the peak RSS. Figures go to RESULTS.md and results.json in --out.
//
//   zorvane-bench [--sim PATH] [--out DIR] [--cycles N] [--window-rss
//   KB10,KB60,CPU_MS_PER_TICK,IDLE_CPU_MS_PER_S,IDLE_WAKEUPS_PER_S]
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/wire_bounds.h"
#include "onewire/onewire.h"
#include "platform/serial.h"
#include "sim/rom_code.h"
#include "tests/support/sim_child.h"

namespace {

using namespace zorvane::bench;
using Clock = std::chrono::steady_clock;

struct Setting {
    const char* name;
    int latencyMs;
    std::vector<int> searchSensors;  // sensor counts the search runs over at this setting
};

struct Stats {
    double median = 0;
    double p95 = 0;
};

struct Row {
    std::string what;
    std::string setting;
    Stats wall;
    double boundMs = 0;
    double cpuMs = -1;  // per operation; -1: not measured
    int samples = 0;
    int failures = 0;
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double cpuMsNow() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

Stats statsOf(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const auto at = [&v](double q) {
        return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
    };
    return {at(0.5), at(0.95)};
}

// The link's full cycle as the window runs it: read the conversion, start the next.
bool cycle() {
    std::uint8_t scratchpad[9];
    return OneWireResetSkipRom(OW_DEFAULT_PORT) && OneWireReadScratchpad(scratchpad, OW_DEFAULT_PORT) &&
           OneWireResetSkipRom(OW_DEFAULT_PORT) && OneWireConvertT(0, OW_DEFAULT_PORT);
}

std::vector<std::string> simArgs(const Setting& s, int sensors) {
    std::vector<std::string> args{"--wire-time"};
    if (s.latencyMs > 0) args.insert(args.end(), {"--latency-ms", std::to_string(s.latencyMs)});
    for (int i = 0; i < sensors; ++i) {
        args.push_back("--sensor");
        args.push_back(
            "rom=" + zorvane::sim::formatRom(zorvane::sim::makeRom(0x00A0'0000'0000ull + 977ull * i)) +
            ",temp=21.5");
    }
    return args;
}

class Bench {
  public:
    Bench(std::string sim, int cycles) : sim_(std::move(sim)), cycles_(cycles) {}

    void run(const Setting& s) {
        {
            zorvane::testing::SimChild server(sim_, simArgs(s, 1));
            if (!server.ready()) return fail(s, "zorvane-sim did not start");
            measureOpen(s, server.ptyPath());
            if (!OneWireOpen(server.ptyPath().c_str(), OW_DEFAULT_PORT)) return fail(s, "open failed");
            measureResetSkipRom(s);
            measureRawSlot(s);
            measureCycles(s, 0, "cycle");
            measureCycles(s, OW_OPT_YIELD, "cycle, OW_OPT_YIELD");
            OneWireClose(OW_DEFAULT_PORT);
        }
        for (int n : s.searchSensors) {
            zorvane::testing::SimChild server(sim_, simArgs(s, n));
            if (!server.ready()) return fail(s, "zorvane-sim did not start");
            measureSearch(s, server.ptyPath(), n);
        }
    }

    const std::vector<Row>& rows() const { return rows_; }
    double allocationsPerCycle() const { return allocCalls_ / std::max(1.0, allocCycles_); }
    double allocatedBytesPerCycle() const { return allocBytes_ / std::max(1.0, allocCycles_); }

  private:
    void fail(const Setting& s, const char* what) {
        std::fprintf(stderr, "zorvane-bench: %s: %s\n", s.name, what);
    }

    void measureOpen(const Setting& s, const std::string& pty) {
        Row row{"OneWireOpen", s.name, {}, openMs(s.latencyMs)};
        std::vector<double> wall;
        for (int i = 0; i < 20; ++i) {
            const auto t0 = Clock::now();
            if (!OneWireOpen(pty.c_str(), OW_DEFAULT_PORT)) ++row.failures;
            wall.push_back(ms(Clock::now() - t0));
            OneWireClose(OW_DEFAULT_PORT);
        }
        finish(row, wall);
    }

    void measureResetSkipRom(const Setting& s) {
        Row row{"OneWireResetSkipRom", s.name, {}, resetSkipRomMs(s.latencyMs)};
        std::vector<double> wall;
        for (int i = 0; i < 100; ++i) {
            const auto t0 = Clock::now();
            if (!OneWireResetSkipRom(OW_DEFAULT_PORT)) ++row.failures;
            wall.push_back(ms(Clock::now() - t0));
        }
        finish(row, wall);
    }

    // One slot character and its echo straight through the serial facility, without the link: what a round
    // trip costs on this pty and simulator, against which the link's own share shows.
    void measureRawSlot(const Setting& s) {
        Row row{"raw slot round trip (no link)", s.name, {}, blockMs(1, s.latencyMs)};
        const std::int32_t id = OneWireGetDefaultPort();
        std::vector<double> wall;
        for (int i = 0; i < 200; ++i) {
            OneWireFlushInput(id);
            const std::uint8_t slot = 0xFF;
            const auto t0 = Clock::now();
            bool echoed = zorvane::platform::serialWrite(id, &slot, 1) == 1;
            while (echoed && zorvane::platform::serialWaiting(id) < 1) {
                if (Clock::now() - t0 > std::chrono::milliseconds(100)) echoed = false;
            }
            wall.push_back(ms(Clock::now() - t0));
            std::uint8_t echo = 0;
            if (!echoed || zorvane::platform::serialRead(id, &echo, 1) != 1) ++row.failures;
        }
        finish(row, wall);
    }

    void measureCycles(const Setting& s, std::uint32_t options, const char* what) {
        OneWireOptions = options;
        Row row{what, s.name, {}, cycleMs(s.latencyMs)};
        std::vector<double> wall;
        const double cpu0 = cpuMsNow();
        const AllocCount a0 = allocations();
        for (int i = 0; i < cycles_; ++i) {
            const auto t0 = Clock::now();
            if (!cycle()) ++row.failures;
            wall.push_back(ms(Clock::now() - t0));
        }
        const AllocCount a1 = allocations();
        row.cpuMs = (cpuMsNow() - cpu0) / cycles_;
        allocCalls_ += static_cast<double>(a1.calls - a0.calls);
        allocBytes_ += static_cast<double>(a1.bytes - a0.bytes);
        allocCycles_ += cycles_;
        OneWireOptions = 0;
        finish(row, wall);
    }

    void measureSearch(const Setting& s, const std::string& pty, int sensors) {
        Row row{"ROM search per device, " + std::to_string(sensors) + " sensor" + (sensors > 1 ? "s" : ""),
                s.name,
                {},
                searchPassMs(s.latencyMs)};
        const auto id = static_cast<std::int32_t>(OneWireOpen(pty.c_str(), OW_ANY_PORT));
        std::vector<double> wall;
        OneWireSearchState state{};
        std::uint8_t rom[8];
        for (int found = 0; found < sensors + 1; ++found) {
            const auto t0 = Clock::now();
            const int ok = OneWireSearch(rom, &state, id, OW_CMD_SEARCH_ROM);
            if (!ok) {
                if (OneWireLastError() != OW_ERR_NO_DATA || found != sensors) ++row.failures;
                break;
            }
            wall.push_back(ms(Clock::now() - t0));
        }
        OneWireClose(id);
        finish(row, wall);
    }

    void finish(Row& row, const std::vector<double>& wall) {
        row.wall = statsOf(wall);
        row.samples = static_cast<int>(wall.size());
        std::fprintf(stderr, "%-34s %-22s median %8.2f ms  p95 %8.2f ms  bound %8.2f ms  ratio %.3f%s\n",
                     row.what.c_str(), row.setting.c_str(), row.wall.median, row.wall.p95, row.boundMs,
                     row.wall.median / row.boundMs, row.failures ? "  (failures)" : "");
        rows_.push_back(row);
    }

    std::string sim_;
    int cycles_;
    std::vector<Row> rows_;
    double allocCalls_ = 0;
    double allocBytes_ = 0;
    double allocCycles_ = 0;
};

std::string machine() {
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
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

struct Window {
    bool measured = false;
    long rss10Kb = 0;
    long rss60Kb = 0;
    double cpuMsPerTick = 0;
    double idleCpuMsPerS = 0;  // CPU in the quiet stretches between ticks
    double idleWakeupsPerS = 0;
};

void write(const std::string& dir, const Bench& b, const std::string& command, const Window& w) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const long peakKb = u.ru_maxrss;
    const std::string when = utcNow();
    const std::string where = machine();

    std::string md = "# Benchmark results\n\n";
    md += "Machine: " + where + "  \nDate: " + when + "  \nCommand: `" + command + "`\n\n";
    md +=
        "Times in ms on zorvane-sim's pseudo-terminal through the POSIX serial facility. The bound is what "
        "the "
        "wire allows: the characters at their baud rate (10 bits each), one latency per round trip, and the "
        "reset loop's 2 ms sleeps.\n\n";
    md += "| Operation | Setting | Median | p95 | Bound | Median / bound | CPU per op | Samples |\n";
    md += "|---|---|---|---|---|---|---|---|\n";
    char line[512];
    for (const auto& r : b.rows()) {
        char cpu[32] = "";
        if (r.cpuMs >= 0) std::snprintf(cpu, sizeof cpu, "%.2f ms", r.cpuMs);
        std::snprintf(line, sizeof line, "| %s | %s | %.2f | %.2f | %.2f | %.3f | %s | %d%s |\n",
                      r.what.c_str(), r.setting.c_str(), r.wall.median, r.wall.p95, r.boundMs,
                      r.wall.median / r.boundMs, cpu, r.samples,
                      r.failures ? (" (" + std::to_string(r.failures) + " failed)").c_str() : "");
        md += line;
    }
    md += "\nTarget, cycle at most 1.10 x its bound:";
    for (const auto& r : b.rows()) {
        if (r.what != "cycle") continue;
        const double ratio = r.wall.median / r.boundMs;
        std::snprintf(line, sizeof line, " %s %.3f (%s);", r.setting.c_str(), ratio,
                      ratio <= 1.10 ? "met" : "missed");
        md += line;
    }
    md.back() = '.';
    md += "\n";
    std::snprintf(
        line, sizeof line,
        "\nHeap allocations per cycle: %.2f (%.0f bytes): the scratch buffers of the five blocks and "
        "of the flushes that found bytes waiting.  \nPeak RSS of the benchmark (the link alone): %ld KiB.\n",
        b.allocationsPerCycle(), b.allocatedBytesPerCycle(), peakKb);
    md += line;
    if (w.measured) {
        std::snprintf(
            line, sizeof line,
            "Linux window, ticking on zorvane-sim (wire time): RSS %ld KiB 10 s after the first reading, "
            "%ld KiB at 60 s (%+ld KiB); CPU %.2f ms per tick; between ticks %.3f ms of CPU and %.2f "
            "wake-ups per second (0.1 s to 0.8 s after each of 20 ticks, all threads).\n",
            w.rss10Kb, w.rss60Kb, w.rss60Kb - w.rss10Kb, w.cpuMsPerTick, w.idleCpuMsPerS, w.idleWakeupsPerS);
        md += line;
    }
    std::ofstream(dir + "/RESULTS.md") << md;

    std::string js = "{\n  \"machine\": \"" + where + "\",\n  \"date\": \"" + when +
                     "\",\n  \"command\": \"" + command + "\",\n  \"rows\": [\n";
    for (std::size_t i = 0; i < b.rows().size(); ++i) {
        const auto& r = b.rows()[i];
        std::snprintf(
            line, sizeof line,
            "    {\"operation\": \"%s\", \"setting\": \"%s\", \"median_ms\": %.3f, \"p95_ms\": %.3f, "
            "\"bound_ms\": %.3f, \"ratio\": %.4f, \"cpu_ms\": %.3f, \"samples\": %d, \"failures\": %d}%s\n",
            r.what.c_str(), r.setting.c_str(), r.wall.median, r.wall.p95, r.boundMs,
            r.wall.median / r.boundMs, r.cpuMs, r.samples, r.failures, i + 1 < b.rows().size() ? "," : "");
        js += line;
    }
    std::snprintf(line, sizeof line,
                  "  ],\n  \"allocations_per_cycle\": %.3f,\n  \"allocated_bytes_per_cycle\": %.1f,\n"
                  "  \"peak_rss_link_kib\": %ld,\n  \"window\": {\"measured\": %s, \"rss_10s_kib\": %ld, "
                  "\"rss_60s_kib\": %ld, \"cpu_ms_per_tick\": %.3f, \"idle_cpu_ms_per_s\": %.3f, "
                  "\"idle_wakeups_per_s\": %.2f}\n}\n",
                  b.allocationsPerCycle(), b.allocatedBytesPerCycle(), peakKb, w.measured ? "true" : "false",
                  w.rss10Kb, w.rss60Kb, w.cpuMsPerTick, w.idleCpuMsPerS, w.idleWakeupsPerS);
    js += line;
    std::ofstream(dir + "/results.json") << js;
}

}  // namespace

int main(int argc, char** argv) {
    std::string sim = ZORVANE_SIM_PATH;
    std::string out = ".";
    std::string command = "zorvane-bench";
    int cycles = 200;
    Window window;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--sim" && hasValue)
            sim = argv[++i];
        else if (a == "--out" && hasValue)
            out = argv[++i];
        else if (a == "--cycles" && hasValue)
            cycles = std::max(1, std::atoi(argv[++i]));
        else if (a == "--command" && hasValue)
            command = argv[++i];
        else if (a == "--window-rss" && hasValue) {
            window.measured =
                std::sscanf(argv[++i], "%ld,%ld,%lf,%lf,%lf", &window.rss10Kb, &window.rss60Kb,
                            &window.cpuMsPerTick, &window.idleCpuMsPerS, &window.idleWakeupsPerS) == 5;
        } else {
            std::fprintf(stderr,
                         "usage: zorvane-bench [--sim PATH] [--out DIR] [--cycles N] [--command TEXT] "
                         "[--window-rss KB10,KB60,CPU_MS_PER_TICK,IDLE_CPU_MS_PER_S,IDLE_WAKEUPS_PER_S]\n");
            return 2;
        }
    }

    OneWireSetDefaultPort(OW_NO_PORT);
    OneWireOptions = 0;
    Bench bench(sim, cycles);
    const Setting settings[] = {
        {"wire time", 0, {1, 8, 32}},
        {"wire time + 1 ms latency", 1, {1, 8, 32}},
        {"wire time + 16 ms latency", 16, {1}},
    };
    for (const auto& s : settings) bench.run(s);
    write(out, bench, command, window);
    return 0;
}
