#include "bench/link_bench.h"

#include <algorithm>
#include <cstdio>

#include "app/cycle.h"
#include "bench/alloc_counter.h"
#include "bench/plain_client.h"
#include "bench/wire_bounds.h"
#include "onewire/onewire.h"
#include "platform/serial.h"
#include "tests/support/sim_child.h"

namespace zorvane::bench {
namespace {

// The window's own cycle, one tick: read the conversion the tick before started (Match ROM with the code
// it gave), start the next (Read ROM and Convert T). A tick that leaves a status behind failed.
bool cycle(app::MeasurementCycle& cycle) {
    (void)cycle.tick();
    return cycle.pendingStatus() == 0;
}

using SearchFunction = int (*)(std::uint8_t*, OneWireSearchState*, std::int32_t, int);

}  // namespace

sim::RomCode romOf(int sensor) {
    return sim::makeRom(0x00A0'0000'0000ull + 977ull * static_cast<std::uint64_t>(sensor));
}

std::vector<std::string> simArgs(int latencyMs, int sensors, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--wire-time"};
    if (latencyMs > 0) args.insert(args.end(), {"--latency-ms", std::to_string(latencyMs)});
    args.insert(args.end(), extra.begin(), extra.end());
    for (int i = 0; i < sensors; ++i) {
        char temp[16];
        std::snprintf(temp, sizeof temp, "%.1f", 20.0 + 0.5 * i);
        args.push_back("--sensor");
        args.push_back("rom=" + sim::formatRom(romOf(i)) + ",temp=" + temp);
    }
    return args;
}

void printRow(const Row& row) {
    std::fprintf(stderr, "%-36s %-28s median %9.2f ms  p95 %9.2f ms  bound %9.2f ms  ratio %.3f%s\n",
                 row.what.c_str(), row.setting.c_str(), row.wall.median, row.wall.p95, row.boundMs,
                 row.boundMs > 0 ? row.wall.median / row.boundMs : 0.0, row.failures ? "  (failures)" : "");
}

LinkBench::Outcome LinkBench::oneSensor(const std::string& setting, int latencyMs) {
    testing::SimChild server(sim_, simArgs(latencyMs, 1));
    if (!server.ready()) return Outcome::noSimulator;
    measureOpen(setting, latencyMs, server.ptyPath());
    if (!OneWireOpen(server.ptyPath().c_str(), OW_DEFAULT_PORT)) return Outcome::noPort;
    measureResetSkipRom(setting, latencyMs);
    measureRawSlot(setting, latencyMs);
    measureCycles(setting, latencyMs, 0, "cycle");
    measureCycles(setting, latencyMs, OW_OPT_YIELD, "cycle, OW_OPT_YIELD");
    OneWireClose(OW_DEFAULT_PORT);
    measureCommandCycles(setting, latencyMs, server.ptyPath());
    return Outcome::ran;
}

void LinkBench::measureOpen(const std::string& setting, int latencyMs, const std::string& pty) {
    Row row{Table::oneSensor, "OneWireOpen", setting, {}, openMs(latencyMs)};
    std::vector<double> wall;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        if (!OneWireOpen(pty.c_str(), OW_DEFAULT_PORT)) ++row.failures;
        wall.push_back(msSince(t0));
        OneWireClose(OW_DEFAULT_PORT);
    }
    finish(row, wall);
}

void LinkBench::measureResetSkipRom(const std::string& setting, int latencyMs) {
    Row row{Table::oneSensor, "OneWireResetSkipRom", setting, {}, resetSkipRomMs(latencyMs)};
    std::vector<double> wall;
    for (int i = 0; i < 100; ++i) {
        const auto t0 = Clock::now();
        if (!OneWireResetSkipRom(OW_DEFAULT_PORT)) ++row.failures;
        wall.push_back(msSince(t0));
    }
    finish(row, wall);
}

// One slot character and its echo straight through the serial facility, without the link: what a round
// trip costs on this pty and simulator, against which the link's own share shows.
void LinkBench::measureRawSlot(const std::string& setting, int latencyMs) {
    Row row{Table::oneSensor, "raw slot round trip (no link)", setting, {}, blockMs(1, latencyMs)};
    const std::int32_t id = OneWireGetDefaultPort();
    std::vector<double> wall;
    for (int i = 0; i < 200; ++i) {
        OneWireFlushInput(id);
        const std::uint8_t slot = 0xFF;
        const auto t0 = Clock::now();
        bool echoed = platform::serialWrite(id, &slot, 1) == 1;
        while (echoed && platform::serialWaiting(id) < 1) {
            if (Clock::now() - t0 > std::chrono::milliseconds(100)) echoed = false;
        }
        wall.push_back(msSince(t0));
        std::uint8_t echo = 0;
        if (!echoed || platform::serialRead(id, &echo, 1) != 1) ++row.failures;
    }
    finish(row, wall);
}

void LinkBench::measureCycles(const std::string& setting, int latencyMs, std::uint32_t options,
                              const char* what) {
    OneWireOptions = options;
    Row row{Table::oneSensor, what, setting, {}, cycleMs(latencyMs)};
    std::vector<double> wall;
    // The first tick on a port has no code to address yet; the ticks measured are the steady ones.
    app::MeasurementCycle measurement;
    (void)cycle(measurement);
    const double cpu0 = cpuMsNow();
    const AllocCount a0 = allocations();
    for (int i = 0; i < cycles_; ++i) {
        const auto t0 = Clock::now();
        if (!cycle(measurement)) ++row.failures;
        wall.push_back(msSince(t0));
    }
    const AllocCount a1 = allocations();
    row.cpuMs = (cpuMsNow() - cpu0) / cycles_;
    allocCalls_ += static_cast<double>(a1.calls - a0.calls);
    allocBytes_ += static_cast<double>(a1.bytes - a0.bytes);
    allocCycles_ += cycles_;
    OneWireOptions = 0;
    finish(row, wall);
}

namespace {

// One cycle of the commands: reset + Skip ROM + Read Scratchpad, reset + Skip ROM + Convert T; true when
// every step went out and the scratchpad passed its CRC.
bool linkCommandCycle(std::uint8_t* pad) {
    return OneWireResetSkipRom(OW_DEFAULT_PORT) && OneWireReadScratchpad(pad, OW_DEFAULT_PORT) &&
           OneWireResetSkipRom(OW_DEFAULT_PORT) && OneWireConvertT(0, OW_DEFAULT_PORT) &&
           OneWireCrc8(pad, OW_SCRATCHPAD_BYTES) == 0;
}

// One side of the comparison: its samples and CPU time so far.
struct Side {
    Row row;
    std::vector<double> wall;
    double cpuMs = 0;

    template <class Cycle>
    void run(int cycles, Cycle&& cycle) {
        std::uint8_t pad[OW_SCRATCHPAD_BYTES];
        const double cpu0 = cpuMsNow();
        for (int i = 0; i < cycles; ++i) {
            const auto t0 = Clock::now();
            const bool ok = cycle(pad);
            wall.push_back(msSince(t0));
            if (!ok) ++row.failures;
        }
        cpuMs += cpuMsNow() - cpu0;
    }
};

}  // namespace

// The commands' cycle through the link beside the plain client, on the same simulator: they take turns in
// rounds of a tenth of the cycles each, so a change in the machine's load falls on all alike. Each holds
// the pty alone while it runs (the link opens it for exclusive use). The plain client runs twice: with a
// 2 ms sleep before its blocking read of the reset's echo, and with the link's reset loop.
void LinkBench::measureCommandCycles(const std::string& setting, int latencyMs, const std::string& pty) {
    const double bound = commandCycleMs(latencyMs);
    Side link{{Table::oneSensor, kCommandCycleLink, setting, {}, bound}, {}, 0};
    Side plain{{Table::oneSensor, kCommandCyclePlain, setting, {}, bound}, {}, 0};
    Side polled{{Table::oneSensor, kCommandCyclePlainPolled, setting, {}, bound}, {}, 0};
    const int rounds = 10;
    const int perRound = std::max(1, cycles_ / rounds);
    for (int r = 0; r < rounds; ++r) {
        if (OneWireOpen(pty.c_str(), OW_DEFAULT_PORT)) {
            link.run(perRound, linkCommandCycle);
            OneWireClose(OW_DEFAULT_PORT);
        } else {
            link.row.failures += perRound;
        }
        for (auto* side : {&plain, &polled}) {
            PlainClient client(pty, side == &plain ? PlainClient::ResetWait::sleepThenRead
                                                   : PlainClient::ResetWait::sleepEveryPass);
            if (!client.ok()) {
                side->row.failures += perRound;
                continue;
            }
            side->run(perRound, [&](std::uint8_t* pad) {
                return client.cycle(pad) && OneWireCrc8(pad, OW_SCRATCHPAD_BYTES) == 0;
            });
        }
    }
    for (auto* side : {&plain, &polled, &link}) {
        side->row.cpuMs = side->cpuMs / static_cast<double>(std::max<std::size_t>(1, side->wall.size()));
        finish(side->row, side->wall);
    }
}

void LinkBench::searches(const std::string& pty, const std::string& setting, int latencyMs, int sensors,
                         int repeats) {
    struct Form {
        const char* name;
        SearchFunction search;
        double floorMs;
    };
    const Form forms[] = {{"OneWireSearch", OneWireSearch, searchFloorMs(latencyMs)},
                          {"OneWireSearchBurst", OneWireSearchBurst, burstSearchFloorMs(latencyMs)}};
    const auto id = static_cast<std::int32_t>(OneWireOpen(pty.c_str(), OW_ANY_PORT));
    for (const auto& form : forms) {
        Row row{Table::manySensors, form.name, setting, {}, form.floorMs};
        row.latencyMs = latencyMs;
        std::vector<double> wall;
        for (int r = 0; r < repeats; ++r) {
            OneWireSearchState state{};
            std::uint8_t rom[8];
            int found = 0;
            for (;;) {
                const auto t0 = Clock::now();
                if (!form.search(rom, &state, id, OW_CMD_SEARCH_ROM)) break;
                wall.push_back(msSince(t0));
                ++found;
            }
            if (OneWireLastError() != OW_ERR_NO_DATA || found != sensors) ++row.failures;
        }
        finish(row, wall);
    }
    OneWireClose(id);
}

void LinkBench::matchReads(const std::string& pty, const std::string& setting, int latencyMs, int sensors,
                           int rounds) {
    Row row{Table::manySensors, "OneWireMatchReadScratchpad", setting, {}, matchReadFloorMs(latencyMs)};
    row.latencyMs = latencyMs;
    const auto id = static_cast<std::int32_t>(OneWireOpen(pty.c_str(), OW_ANY_PORT));
    std::vector<double> wall;
    for (int r = 0; r < rounds; ++r) {
        for (int s = 0; s < sensors; ++s) {
            const auto rom = romOf(s);
            std::uint8_t pad[OW_SCRATCHPAD_BYTES];
            const auto t0 = Clock::now();
            const bool ok = OneWireMatchReadScratchpad(rom.data(), pad, id) && OneWireCrc8(pad, 9) == 0;
            wall.push_back(msSince(t0));
            if (!ok) ++row.failures;
        }
    }
    OneWireClose(id);
    finish(row, wall);
}

void LinkBench::finish(Row row, const std::vector<double>& wall) {
    row.wall = statsOf(wall);
    row.samples = static_cast<int>(wall.size());
    printRow(row);
    rows_.push_back(row);
}

}  // namespace zorvane::bench
