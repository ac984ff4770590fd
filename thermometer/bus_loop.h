// The bus loop that `zorvane-cli log` and the service share: rounds on the grid start + k × period (a round
// that cannot start in time is skipped and counted, never shifted), each one Convert T for the bus, the
// conversion wait and one addressed read per known device; the first round starts at once. The search
// runs at start (after the first round when devices are expected: they are read at once), when a known
// device stops answering or a presence shows on a bus with nobody known, a period after a search that
// failed (twice as long after each further failure, up to 10 minutes), and otherwise every 10 minutes;
// between rounds it goes a walk to the next device at a time, each where it fits in a period's idle time
// (where none ever fits, the rest runs whole after ten periods, and the rounds it overlaps are skipped). A
// round in which every device failed the exchange (write fails, hang-up, the node removed) closes the port
// and opens the name again; an adapter that does not open is tried once a second, and meanwhile every round
// gives each known device the failure `noPort`. Knows no OS beyond the link and platform/clock.h; the wall
// clock and the stop request come from the caller.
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
    std::vector<Rom> expected;            // with no `roms`: devices named elsewhere (a configuration), read
                                          // from the first round on; one that has not answered a read is
                                          // dropped when a search does not find it, and no failure is
                                          // handed on for it before it has answered (it may be on another
                                          // adapter)
    int retries = 3;                      // further tries of a read that is no reading
    std::optional<std::uint64_t> rounds;  // rounds to take; none: until stopped
    bool waitForAdapter = false;          // absent at start, or no thermometer found: wait for it (the
                                          // service) or end at once, without an event (`log`)
};

struct Round {
    std::uint64_t index = 0;          // k of the grid
    std::int64_t startMs = 0;         // wall time of the round's start
    std::uint64_t durationUs = 0;     // from its start to its last read
    bool adapterUp = false;           // the port was open when this round started
    std::uint64_t skippedRounds = 0;  // grid slots skipped so far, in all
    std::uint64_t searches = 0;       // searches of the bus so far, in all
    std::vector<Reading> readings;    // one per known device, in the order they were found or given;
                                      // empty while nobody is known
};

struct BusLoopHooks {
    std::function<std::int64_t()> wallClockMs;                   // ms since 1970, UTC
    std::function<bool()> stopRequested = [] { return false; };  // polled at least every 50 ms of a wait
    std::function<void(const Round&)> onRound;  // after each round, on the loop's thread; a round a stop cut
                                                // short is not handed on
    std::function<void(const Reading&)> onReading;  // each reading of a round as soon as it is final, on the
                                                    // loop's thread; the round then hands on them all
    std::function<void(const std::string&)> onEvent;  // one Russian line per event (adapter
                                                      // gone, back, device found, lost)
    // Thermometers named elsewhere that no bus reads now (moved from another adapter, absent at start):
    // after a round, where its foreseen time fits the idle time, each one not read here gets one addressed
    // read (the round's conversion made its value); one that answers with its own bytes is read here from
    // the next round on. None: nobody is looked for so.
    std::function<std::vector<Rom>()> wanted;
    // Why the port does not open, for the event that says the loop waits for it (the platform layer's
    // portOpenFailureCause); none: the link's error alone.
    std::function<std::string(const std::string& port)> openFailureCause;
};

enum class BusLoopEnd {
    done,          // the rounds asked for were taken
    stopped,       // a stop was requested
    noAdapter,     // absent at start without waitForAdapter
    nothingFound,  // no thermometer on the bus and none given
};

// Runs on the calling thread until it ends. Each call opens its port under a fresh identifier and keeps
// all its state to itself, so several loops on several adapters run side by side, one thread each. The
// link's options word (OneWireOptions) is the process's: set it before the first loop starts.
BusLoopEnd runBusLoop(const BusLoopOptions& options, const BusLoopHooks& hooks);

}  // namespace zorvane::thermometer
