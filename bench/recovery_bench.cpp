/*
 * Drives the app's measurement cycle once a second against a simulated adapter and counts the
 * ticks from a fault's end until the shown text is a reading again. One Ticker keeps the cycle and
 * the last text across all faults, so a run starts from the state the one before it left. A run
 * ticks three times undisturbed, switches the fault on, ticks through it, switches it off and
 * counts; each fault's tallies become one row.
 */
#include "bench/recovery_bench.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/cycle.h"
#include "tests/support/sim_child.h"

namespace zorvane::bench {
namespace {

constexpr int kTicksWatched = 8;

// Looks at the characters only: "-10.5" counts, an empty field or a text with a letter does not.
bool isReading(const std::string& text) {
    return !text.empty() && text.find_first_not_of("-0123456789.") == std::string::npos;
}

// The cycle on the window's timer: one tick a second, the field keeping its text when a tick gives none.
class Ticker {
  public:
    std::string tick() {
        const auto start = std::chrono::steady_clock::now();
        if (const auto text = cycle_.tick()) shown_ = std::string(*text);
        // Measured from the tick's start, so the work is part of the second; a tick that overran
        // it returns at once.
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
        return shown_;
    }

  private:
    app::MeasurementCycle cycle_;
    std::string shown_;
};

}  // namespace

bool measureRecovery(const std::string& simProgram, int repeats, std::vector<RecoveryRow>& rows) {
    testing::SimChild sim(simProgram, {"--wire-time", "--sensor", "temp=25"});
    if (!sim.ready()) return false;
    app::prepareLink();
    app::choosePort(sim.ptyPath().c_str());
    if (OneWireGetDefaultPort() == OW_NO_PORT) return false;
    struct Fault {
        const char* name;
        const char* on;
        const char* off;  // empty: the fault ends by itself
        int ticks;
    };
    const Fault faults[] = {
        {"sensor unplugged", "unplug 1", "replug 1", 2},
        {"adapter silent", "silent on", "silent off", 2},
        {"bus held low", "hold-low on", "hold-low off", 2},
        {"echoes dropped", "drop 1", "drop 0", 2},
        {"echoes doubled", "double 1", "double 0", 2},
        {"a power glitch", "glitch 1", "", 0},
        {"a foreign byte stream", "foreign on", "foreign off", 1},
        {"a foreign byte stream", "foreign on", "foreign off", 2},
        {"a foreign byte stream", "foreign on", "foreign off", 4},
    };
    Ticker ticker;
    for (const auto& f : faults) {
        RecoveryRow row{f.name, f.ticks, std::vector<int>(kTicksWatched, 0), 0};
        for (int r = 0; r < repeats; ++r) {
            for (int i = 0; i < 3; ++i) ticker.tick();
            (void)sim.control(f.on);
            for (int i = 0; i < f.ticks; ++i) ticker.tick();
            if (*f.off) (void)sim.control(f.off);
            // Two ticks without a reading and then one with it leave 2 here, which counts in
            // backOnTick[2], the third tick.
            int tick = 0;
            while (tick < kTicksWatched && !isReading(ticker.tick())) ++tick;
            if (tick < kTicksWatched)
                ++row.backOnTick[static_cast<std::size_t>(tick)];
            else
                ++row.never;
        }
        std::fprintf(stderr, "recovery after %s (%d ticks): ", f.name, f.ticks);
        for (int k = 0; k < kTicksWatched; ++k) std::fprintf(stderr, "%d ", row.backOnTick[k]);
        std::fprintf(stderr, "never %d\n", row.never);
        rows.push_back(row);
    }
    (void)OneWireClose(OW_DEFAULT_PORT);
    return true;
}

}  // namespace zorvane::bench
