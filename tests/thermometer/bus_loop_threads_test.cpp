// Two bus loops side by side, one thread each, on two zorvane-sim terminals through the real serial
// facility: each reads its own adapter's sensors on its own grid, nothing of one reaches the other.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sim_child.h"
#include "thermometer/bus_loop.h"

namespace zorvane::testing {
namespace {

// Starts one simulator child per adapter, hands its terminal path to a bus loop on a thread of its
// own, and compares the collected rounds with that adapter's row once both threads have ended.
// Thread i writes to element i of the result vectors, which get their full size before a thread
// starts, so no lock is needed. The clock below serves both loops and keeps no state.
std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(BusLoopThreads, TwoAdaptersAreReadSideBySideEachWithItsOwnSensors) {
    // Counts are sixteenths of a degree: 21.5 × 16 = 344 and -10.125 × 16 = -162.
    const struct {
        const char* rom;
        const char* temp;
        std::int16_t count;
    } adapters[] = {{"28FF112233440014", "21.5", 344}, {"28AA00000000008D", "-10.125", -162}};
    std::vector<std::unique_ptr<SimChild>> sims;
    for (const auto& a : adapters) {
        sims.push_back(std::make_unique<SimChild>(
            std::vector<std::string>{"--sensor", std::string("rom=") + a.rom + ",temp=" + a.temp}));
        // A failed assertion returns from the test here, while no thread exists yet; returning
        // with a joinable thread would terminate the process.
        ASSERT_TRUE(sims.back()->ready());
    }

    std::vector<std::vector<thermometer::Round>> rounds(2);
    std::vector<thermometer::BusLoopEnd> ends(2);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 2; ++i) {
        // The index is copied because the loop goes on changing it; what is captured by reference
        // outlives the join.
        threads.emplace_back([&, i] {
            thermometer::BusLoopOptions options;
            options.port = sims[i]->ptyPath();
            options.periodUs = 1'000'000;
            options.rounds = 3;
            thermometer::BusLoopHooks hooks;
            hooks.wallClockMs = wallMs;
            hooks.onRound = [&, i](const thermometer::Round& round) { rounds[i].push_back(round); };
            ends[i] = thermometer::runBusLoop(options, hooks);
        });
    }
    for (auto& t : threads) t.join();

    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(adapters[i].rom);
        EXPECT_EQ(ends[i], thermometer::BusLoopEnd::done);
        ASSERT_FALSE(rounds[i].empty());
        EXPECT_EQ(rounds[i].size(), 3u);
        for (const auto& round : rounds[i]) {
            ASSERT_EQ(round.readings.size(), 1u);
            const auto& reading = round.readings[0];
            EXPECT_EQ(thermometer::romText(reading.rom), adapters[i].rom);
            // Comparing optionals makes a reading without a count fail and print its error.
            EXPECT_EQ(reading.count, std::optional<std::int16_t>(adapters[i].count)) << reading.error;
        }
    }
}

}  // namespace
}  // namespace zorvane::testing
