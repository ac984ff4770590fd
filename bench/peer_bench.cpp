/*
 * Times other 1-Wire programs on the simulator's pty by running each as a child process and
 * checking its output, so their rows stand beside the link's. Both public measurements pass
 * through the same steps: look for the program, start an owserver where the tool needs one, then
 * hand command, expected count and output counter to a common runner that appends a row. Rows and
 * notes go into the report's lists. The search measurement has to come before the read commands
 * with the same work directory, because digitemp's search leaves there the configuration its read
 * uses.
 */
#include "bench/peer_bench.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

#include "bench/link_bench.h"
#include "bench/wire_bounds.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace zorvane::bench {
namespace {

using testing::ChildProcess;
using testing::freeLoopbackPort;

// owserver serving the passive adapter on a pty, on the loopback interface only, for as long as the
// object lives.
class OwServer {
  public:
    // Without a free port no process is started and ready() stays false, so callers check ready()
    // before they use the address.
    OwServer(const PeerPrograms& programs, const std::string& pty, const std::string& log) {
        const int port = freeLoopbackPort();
        if (port == 0) return;
        address_ = "127.0.0.1:" + std::to_string(port);
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{programs.owserver, "--passive=" + pty, "-p", address_, "--foreground",
                                     "--error_level=0"},
            log);
        // Up when it answers a listing; it finds the adapter first.
        for (int i = 0; i < 100 && process_->running(); ++i) {
            // Each try is a complete owdir run with its own 30 s limit, and a failed one is
            // followed by a 100 ms pause. After 100 failures, or once owserver has exited, the
            // loop ends with ready_ still false.
            if (ChildProcess::run({programs.owdir, "-s", address_, "/"}, std::chrono::seconds(30)).exitCode ==
                0) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

  private:
    std::string address_;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

int countLinesStartingWith(const std::string& text, const std::string& prefix) {
    std::istringstream lines(text);
    int n = 0;
    // rfind from position 0 can match only at the line's start, so the comparison adds 1 or 0 per
    // line.
    for (std::string line; std::getline(lines, line);) n += line.rfind(prefix, 0) == 0;
    return n;
}

// Counts occurrences without overlap: "aa" is found twice in "aaaa". The word must not be empty,
// since the search moves on by its length.
int countContaining(const std::string& text, const std::string& word) {
    int n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

// OWFS names a device by its family code and its six serial bytes: 28.A00000000003.
std::string owfsName(const sim::RomCode& rom) {
    // The name fills the buffer exactly: 2 digits, a dot, 12 digits and the NUL make 16. The
    // code's last byte, rom[7], is its CRC and is left out.
    char name[16];
    std::snprintf(name, sizeof name, "%02X.%02X%02X%02X%02X%02X%02X", rom[0], rom[1], rom[2], rom[3], rom[4],
                  rom[5], rom[6]);
    return name;
}

}  // namespace

// Tests the path as given, without searching PATH. The same note is kept only once, though the
// check is repeated at every latency.
bool PeerBench::have(const std::string& program, const char* what) {
    if (::access(program.c_str(), X_OK) == 0) return true;
    const std::string note = std::string(what) + " not measured: " + program + " is not installed.";
    if (std::find(notes_.begin(), notes_.end(), note) == notes_.end()) notes_.push_back(note);
    return false;
}

// Runs the command `repeats` times and stores each wall time over `divisor`: 1600 ms for 8 devices
// gives a sample of 200 ms. A run with a bad exit code or a wrong count adds a failure and no
// sample, so a quick but incomplete answer can't lower the median.
void PeerBench::run(Row row, const std::vector<std::string>& command, int expected, int divisor, int repeats,
                    const Counter& countOf) {
    std::vector<double> wall;
    for (int r = 0; r < repeats; ++r) {
        // The time covers the whole process, its start and exit included; counting the output
        // comes after the clock is read.
        const auto t0 = Clock::now();
        const auto done = ChildProcess::run(command, std::chrono::minutes(10));
        const double ms = msSince(t0);
        if (done.exitCode != 0 || countOf(done.stdoutText) != expected) {
            ++row.failures;
            std::fprintf(stderr, "%s: exit %d, %d of %d found\n%s%s", row.what.c_str(), done.exitCode,
                         countOf(done.stdoutText), expected, done.stdoutText.c_str(),
                         done.stderrText.c_str());
            continue;
        }
        wall.push_back(ms / divisor);
    }
    row.wall = statsOf(wall);
    row.samples = static_cast<int>(wall.size());
    printRow(row);
    rows_.push_back(row);
}

void PeerBench::searches(const std::string& pty, const std::string& setting, int latencyMs, int sensors,
                         int repeats) {
    const double floorMs = burstSearchFloorMs(latencyMs);
    if (have(programs_.owserver, "OWFS") && have(programs_.owdir, "OWFS")) {
        // The server's scope ends before digitemp is run, since both use the same pty.
        OwServer server(programs_, pty, work_ + "/owserver.log");
        if (server.ready()) {
            run({Table::manySensors,
                 "OWFS owserver, owdir /uncached",
                 setting,
                 {},
                 floorMs,
                 -1,
                 0,
                 0,
                 latencyMs},
                {programs_.owdir, "-s", server.address(), "/uncached"}, sensors, sensors, repeats,
                [](const std::string& out) { return countLinesStartingWith(out, "/uncached/28."); });
        } else {
            notes_.push_back("OWFS at " + setting + ": owserver did not come up (see its log).");
        }
    }
    if (have(programs_.digitemp, "digitemp")) {
        run({Table::manySensors, "digitemp_DS9097 -i", setting, {}, floorMs, -1, 0, 0, latencyMs},
            {programs_.digitemp, "-i", "-s", pty, "-c", work_ + "/digitemprc"}, sensors, sensors, repeats,
            [](const std::string& out) { return countLinesStartingWith(out, "ROM #"); });
    }
}

void PeerBench::readCommands(const std::string& pty, int latencyMs, int sensors, int repeats) {
    const std::string setting = std::to_string(latencyMs) + " ms";
    std::vector<std::string> roms;
    for (int s = 0; s < sensors; ++s) roms.push_back(sim::formatRom(romOf(s)));
    if (!programs_.cli.empty()) {
        std::vector<std::string> command{programs_.cli, "read", pty};
        command.insert(command.end(), roms.begin(), roms.end());
        // With 8 sensors and a floor of 100 ms per read, the target is 750 + 1.10 * 8 * 100 = 1630
        // ms.
        const double target = 750.0 + 1.10 * sensors * matchReadFloorMs(latencyMs);
        run({Table::readCommand, "zorvane-cli read", setting, {}, target, -1, 0, 0, latencyMs}, command,
            sensors, 1, repeats, [roms](const std::string& out) {
                // Each code counts once however often it is printed, so a repeated one can't stand
                // in for a missing one.
                int found = 0;
                for (const auto& rom : roms) found += countContaining(out, rom) > 0;
                return found;
            });
    } else {
        notes_.push_back("zorvane-cli read not measured: no zorvane-cli was given (--cli).");
    }
    // digitemp reads the devices its -i run wrote into the configuration.
    if (have(programs_.digitemp, "digitemp")) {
        // The divisor is 1 here: the sample is the whole command, not a share per device. A bound
        // of 0 makes printRow show a ratio of 0.
        run({Table::readCommand, "digitemp_DS9097 -a", setting, {}, 0, -1, 0, 0, latencyMs},
            {programs_.digitemp, "-a", "-q", "-s", pty, "-c", work_ + "/digitemprc"}, sensors, 1, repeats,
            [](const std::string& out) { return countContaining(out, "Sensor "); });
    }
    if (have(programs_.owserver, "OWFS") && have(programs_.owread, "OWFS")) {
        OwServer server(programs_, pty, work_ + "/owserver.log");
        if (!server.ready()) return notes_.push_back("OWFS read: owserver did not come up (see its log).");
        std::vector<std::string> command{programs_.owread, "-s", server.address()};
        for (int s = 0; s < sensors; ++s)
            command.push_back("/uncached/" + owfsName(romOf(s)) + "/temperature");
        run({Table::readCommand,
             "OWFS owread /uncached/<id>/temperature",
             setting,
             {},
             0,
             -1,
             0,
             0,
             latencyMs},
            command, sensors, 1, repeats, [](const std::string& out) {
                // Extraction stops at the first word that isn't a number: "20 20.5 x 21" counts 2,
                // so stray text among the values fails the run.
                std::istringstream words(out);
                int values = 0;
                for (double v; words >> v;) ++values;
                return values;
            });
    }
}

}  // namespace zorvane::bench
