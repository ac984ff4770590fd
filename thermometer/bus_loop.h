// The bus loop that `zorvane-cli log` and the service share: rounds on the grid start + k × period (a round
// that cannot start in time is skipped and counted, never shifted), each one Convert T for the bus, the
// conversion wait and one addressed read per known device. The search runs at start, when a known device
// stops answering or an unknown presence shows, and at most every 10 minutes otherwise, only in a period's
// idle time. An adapter that goes away is closed and opened again by name once a second; meanwhile every
// round gives each known device the failure `noPort`.
// Knows no OS beyond the link and platform/clock.h; the wall clock and the stop request come from the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "thermometer/reading.h"

namespace zorvane::thermometer {

// The shortest period between round starts: below it a round of even one device cannot finish, and an
// adapter that is gone would give failures as fast as the loop can go round. A shorter one counts as this.
inline constexpr std::uint64_t kShortestPeriodUs = 100'000;

struct BusLoopOptions {
    std::string port;                     // the name the link opens ("/dev/ttyUSB0", "COM7")
    std::uint64_t periodUs = 0;           // between round starts (at least kShortestPeriodUs)
    std::vector<Rom> roms;                // the devices to read; empty: every thermometer the search finds
    int retries = 3;                      // further tries of a read that is no reading
    std::optional<std::uint64_t> rounds;  // rounds to take; none: until stopped
    bool waitForAdapter = false;          // absent at start: wait for it (the service) or fail (`log`)
};

struct Round {
    std::uint64_t index = 0;          // k of the grid
    std::int64_t startMs = 0;         // wall time of the round's start
    std::uint64_t durationUs = 0;     // from its start to its last read
    bool adapterUp = false;           // the port was open for this round
    std::uint64_t skippedRounds = 0;  // grid slots skipped so far, in all
    std::uint64_t searches = 0;       // searches of the bus so far, in all
    std::vector<Reading> readings;    // one per known device, in the order they were found or given
};

struct BusLoopHooks {
    std::function<std::int64_t()> wallClockMs;                   // ms since 1970, UTC
    std::function<bool()> stopRequested = [] { return false; };  // polled at least every 50 ms
    std::function<void(const Round&)> onRound;                   // after each round, on the loop's thread
    std::function<void(const std::string&)> onEvent;             // one Russian line per event (adapter
                                                                 // gone, back, device found, lost)
};

enum class BusLoopEnd {
    done,          // the rounds asked for were taken
    stopped,       // a stop was requested
    noAdapter,     // absent at start without waitForAdapter
    nothingFound,  // no thermometer on the bus and none given
};

// Runs on the calling thread until it ends; each call of `run` opens the port under a fresh identifier,
// so several loops on several adapters run side by side, one thread each.
BusLoopEnd runBusLoop(const BusLoopOptions& options, const BusLoopHooks& hooks);

}  // namespace zorvane::thermometer
