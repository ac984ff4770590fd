// zorvane-bench: the link through platform/posix on zorvane-sim's pseudo-terminal, beside what the wire
// allows and beside the peers. With one sensor (wire time alone, then 1 ms and 16 ms of USB latency): the
// window's cycle, its CPU time with the options word 0 and OW_OPT_YIELD, OneWireOpen and
// OneWireResetSkipRom, heap allocations per cycle and the peak RSS. With eight sensors at 0, 1, 4 and
// 16 ms: both search forms, OWFS and digitemp per device found, and the addressed read per device; at
// 4 ms a whole `zorvane-cli read` beside digitemp's and OWFS's. Figures go to RESULTS.md and
// results.json in --out. --recovery RUNS also ticks the window's cycle once a second through faults and
// counts the ticks until the reading is back. --smoke runs each kind once, briefly, without the peers, and
// fails only when the simulator does not start or the report cannot be written.
//
// --one-sensor takes the one-sensor figures alone.
//
//   zorvane-bench [--sim PATH] [--cli PATH] [--out DIR] [--cycles N] [--command TEXT] [--smoke]
//   [--one-sensor]
//                 [--recovery RUNS] [--sim-option OPTION]... [--window-rss
//                 KB10,KB60,CPU_MS_PER_TICK,IDLE_CPU_MS_PER_S, IDLE_WAKEUPS_PER_S]
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/link_bench.h"
#include "bench/peer_bench.h"
#include "bench/recovery_bench.h"
#include "bench/report.h"
#include "onewire/onewire.h"
#include "tests/support/sim_child.h"

namespace {

using namespace zorvane::bench;

constexpr int kSensors = 8;

struct Options {
    std::string sim = ZORVANE_SIM_PATH;
    std::string out = ".";
    std::string command = "zorvane-bench";
    std::string cli;
    std::vector<std::string> simOptions;  // the adapter model of the many-sensor runs, e.g. --packet-bytes 62
    int cycles = 200;
    int recoveryRuns = 0;  // runs of each fault in the recovery measurement; 0: not measured
    bool smoke = false;
    bool oneSensorOnly = false;  // the one-sensor table alone, for a quick look at the link's cycle
    WindowFigures window;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--sim" && hasValue) {
            o.sim = argv[++i];
        } else if (a == "--cli" && hasValue) {
            o.cli = argv[++i];
        } else if (a == "--out" && hasValue) {
            o.out = argv[++i];
        } else if (a == "--cycles" && hasValue) {
            o.cycles = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--command" && hasValue) {
            o.command = argv[++i];
        } else if (a == "--sim-option" && hasValue) {
            o.simOptions.push_back(argv[++i]);
        } else if (a == "--recovery" && hasValue) {
            o.recoveryRuns = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--smoke") {
            o.smoke = true;
        } else if (a == "--one-sensor") {
            o.oneSensorOnly = true;
        } else if (a == "--window-rss" && hasValue) {
            auto& w = o.window;
            w.measured = std::sscanf(argv[++i], "%ld,%ld,%lf,%lf,%lf", &w.rss10Kb, &w.rss60Kb,
                                     &w.cpuMsPerTick, &w.idleCpuMsPerS, &w.idleWakeupsPerS) == 5;
        } else {
            return false;
        }
    }
    return true;
}

std::string adapterText(const std::vector<std::string>& simOptions) {
    std::string text = "zorvane-sim with --wire-time and --latency-ms";
    for (const auto& o : simOptions) text += " " + o;
    return text;
}

// A scratch directory for the peers' configuration and logs, removed at the end.
class WorkDir {
  public:
    WorkDir() {
        char dir[] = "/tmp/zorvane-bench-XXXXXX";
        if (mkdtemp(dir)) path_ = dir;
    }
    ~WorkDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(
            stderr,
            "usage: zorvane-bench [--sim PATH] [--cli PATH] [--out DIR] [--cycles N] [--command TEXT] "
            "[--smoke] [--one-sensor] [--recovery RUNS] [--sim-option OPTION]... [--window-rss "
            "KB10,KB60,CPU_MS_PER_TICK,"
            "IDLE_CPU_MS_PER_S,IDLE_WAKEUPS_PER_S]\n");
        return 2;
    }
    OneWireSetDefaultPort(OW_NO_PORT);
    OneWireOptions = 0;
    Report report;
    report.command = o.command;
    report.adapter = adapterText(o.simOptions);
    report.window = o.window;
    bool ok = true;

    LinkBench link(o.sim, o.smoke ? 5 : o.cycles, report.rows);
    struct OneSensorSetting {
        const char* name;
        int latencyMs;
    };
    const OneSensorSetting oneSensor[] = {
        {"wire time", 0}, {"wire time + 1 ms latency", 1}, {"wire time + 16 ms latency", 16}};
    for (const auto& s : oneSensor) {
        if (o.smoke && s.latencyMs > 0) continue;
        const auto outcome = link.oneSensor(s.name, s.latencyMs);
        if (outcome == LinkBench::Outcome::noSimulator) {
            std::fprintf(stderr, "zorvane-bench: %s: zorvane-sim did not start\n", s.name);
            ok = false;
        } else if (outcome == LinkBench::Outcome::noPort) {
            std::fprintf(stderr, "zorvane-bench: %s: the port did not open\n", s.name);
            ok = ok && o.smoke;
        }
    }
    report.allocationsPerCycle = link.allocationsPerCycle();
    report.allocatedBytesPerCycle = link.allocatedBytesPerCycle();

    WorkDir work;
    PeerPrograms programs;
    programs.cli = o.cli;
    PeerBench peers(programs, work.path(), report.rows, report.notes);
    for (int latency : {0, 1, 4, 16}) {
        if ((o.smoke && latency > 0) || o.oneSensorOnly) continue;
        const std::string setting = std::to_string(latency) + " ms";
        zorvane::testing::SimChild server(o.sim, simArgs(latency, kSensors, o.simOptions));
        if (!server.ready()) {
            std::fprintf(stderr, "zorvane-bench: %s: zorvane-sim did not start\n", setting.c_str());
            ok = false;
            continue;
        }
        const int repeats = o.smoke ? 1 : latency >= 16 ? 1 : 3;
        link.searches(server.ptyPath(), setting, latency, kSensors, repeats);
        link.matchReads(server.ptyPath(), setting, latency, kSensors, o.smoke ? 1 : 10);
        if (o.smoke) continue;
        peers.searches(server.ptyPath(), setting, latency, kSensors, latency >= 16 ? 1 : 2);
        if (latency == 4) peers.readCommands(server.ptyPath(), latency, kSensors, 3);
    }

    // A smoke run shows that every kind runs and reports; on a loaded machine some exchanges time out, which
    // the figures count, so only a full run also fails on them.
    if (!o.smoke)
        for (const auto& row : report.rows) ok = ok && row.failures == 0 && row.samples > 0;
    if (o.recoveryRuns > 0 && !o.oneSensorOnly && !measureRecovery(o.sim, o.recoveryRuns, report.recovery)) {
        std::fprintf(stderr, "zorvane-bench: recovery: zorvane-sim or the port did not start\n");
        ok = false;
    }
    if (!writeReport(o.out, report)) {
        std::fprintf(stderr, "zorvane-bench: could not write the report into %s\n", o.out.c_str());
        return 1;
    }
    return ok ? 0 : 1;
}
