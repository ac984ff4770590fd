// The bus loop on the simulated adapter and the virtual clock: rounds on the grid from the start, a slot
// its round cannot start in is skipped and counted, the search at start (after the first round when
// devices are expected), on a device falling silent, on an unknown presence and every ten minutes, only in
// idle time; each reading handed on as its read ends; the adapter unplugged and plugged back; started
// without it; and every wait stoppable within 50 ms.
#include "thermometer/bus_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/uart_timing.h"
#include "sim/ds18b20.h"
#include "tests/support/sim_fixture.h"

namespace zorvane::testing {
namespace {

using thermometer::BusLoopEnd;
using thermometer::Failure;
using thermometer::Round;

constexpr std::int64_t kWallStartMs = 1'798'086'672'000;

std::int64_t wallMs() {
    return kWallStartMs + static_cast<std::int64_t>(platform::sim::nowNs() / 1'000'000);
}

class BusLoopTest : public SimBusTest {
  protected:
    thermometer::BusLoopOptions options(double periodSeconds, std::uint64_t rounds) const {
        thermometer::BusLoopOptions o;
        o.port = "COM1";
        o.periodUs = static_cast<std::uint64_t>(periodSeconds * 1e6);
        o.rounds = rounds;
        return o;
    }

    // Runs the loop, keeping every round and event; `afterRound` may change the bus between rounds.
    BusLoopEnd run(const thermometer::BusLoopOptions& o, std::function<void(const Round&)> afterRound = {}) {
        thermometer::BusLoopHooks hooks;
        hooks.wallClockMs = wallMs;
        hooks.stopRequested = [this] { return stop && stop(); };
        hooks.onReading = [this](const thermometer::Reading& reading) { handedOn.push_back(reading); };
        hooks.onRound = [&](const Round& round) {
            rounds.push_back(round);
            handedOnBeforeRound.push_back(handedOn.size());
            if (afterRound) afterRound(round);
        };
        hooks.onEvent = [this](const std::string& line) {
            events.push_back(line);
            eventTimesNs.push_back(platform::sim::nowNs());
        };
        hooks.openFailureCause = openFailureCause;
        if (wanted)
            hooks.wanted = [this] {
                ++wantedAsked;
                return wanted();
            };
        startMs = wallMs();
        return thermometer::runBusLoop(o, hooks);
    }

    // Every round started in its own slot of the grid the first one opened (the clock ticks in 1 ms).
    void expectOnTheGrid(std::int64_t periodMs) const {
        ASSERT_FALSE(rounds.empty());
        const std::int64_t origin =
            rounds.front().startMs - static_cast<std::int64_t>(rounds.front().index) * periodMs;
        for (const Round& r : rounds) {
            const std::int64_t slotMs = origin + static_cast<std::int64_t>(r.index) * periodMs;
            EXPECT_GE(r.startMs, slotMs) << "round " << r.index;
            EXPECT_LE(r.startMs, slotMs + 2) << "round " << r.index;
        }
    }

    // The failure of the device `rom` in each round, in order; the search gives devices in its bit order.
    std::vector<Failure> failuresOf(const thermometer::Rom& rom) const {
        std::vector<Failure> failures;
        for (const Round& r : rounds)
            for (const auto& reading : r.readings)
                if (reading.rom == rom) failures.push_back(reading.failure);
        return failures;
    }

    bool sawEvent(const std::string& part) const {
        for (const auto& e : events)
            if (e.find(part) != std::string::npos) return true;
        return false;
    }

    std::vector<Round> rounds;
    std::vector<thermometer::Reading> handedOn;    // by onReading, in order
    std::vector<std::size_t> handedOnBeforeRound;  // how many of them had come when each round came
    std::vector<std::string> events;
    std::function<std::string(const std::string&)> openFailureCause;  // none: the link's error alone
    std::vector<std::uint64_t> eventTimesNs;
    std::function<bool()> stop;
    std::function<std::vector<thermometer::Rom>()> wanted;
    int wantedAsked = 0;
    std::int64_t startMs = 0;
};

TEST_F(BusLoopTest, RoundsFallOnTheGridFromTheStartEachReadingWithTheTimeItWasTaken) {
    auto first = addSensor(1, 21.5);
    auto second = addSensor(2, -3.25);
    EXPECT_EQ(run(options(2, 3)), BusLoopEnd::done);
    ASSERT_EQ(rounds.size(), 3u);
    // The first round starts at once after the search at start, not a period later.
    EXPECT_LT(rounds[0].startMs - startMs, 100);
    for (std::uint64_t k = 0; k < 3; ++k) {
        const Round& r = rounds[k];
        EXPECT_EQ(r.index, k);
        EXPECT_TRUE(r.adapterUp);
        EXPECT_EQ(r.skippedRounds, 0u);
        ASSERT_EQ(r.readings.size(), 2u);
        for (const auto& reading : r.readings) {
            EXPECT_TRUE(reading.ok()) << reading.error;
            // Read after the conversion, within the round.
            EXPECT_GE(reading.timeMs, r.startMs + 600);
            EXPECT_LE(reading.timeMs, r.startMs + static_cast<std::int64_t>(r.durationUs / 1000) + 1);
        }
    }
    for (const auto& reading : rounds[2].readings)
        EXPECT_EQ(reading.count, std::optional<std::int16_t>(reading.rom == first->rom() ? 344 : -52));
    EXPECT_NE(rounds[2].readings[0].rom, rounds[2].readings[1].rom);
    EXPECT_TRUE(rounds[2].readings[0].rom == second->rom() || rounds[2].readings[1].rom == second->rom());
    expectOnTheGrid(2000);
}

TEST_F(BusLoopTest, ASlotItsRoundCannotStartInIsSkippedAndCountedNeverShifted) {
    // A parasite-powered bus waits 1.125 s a round: longer than the 1 s period.
    addSensor(1, 21.0)->setParasitePower(true);
    EXPECT_EQ(run(options(1, 4)), BusLoopEnd::done);
    ASSERT_EQ(rounds.size(), 4u);
    for (std::uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rounds[i].index, 2 * i);
        EXPECT_EQ(rounds[i].skippedRounds, i);
        EXPECT_EQ(rounds[i].readings.size(), 1u);
    }
    expectOnTheGrid(1000);
}

TEST_F(BusLoopTest, APeriodBelowTheShortestIsTakenAsItSoAnAbsentAdapterCannotFloodTheRounds) {
    auto sensor = addSensor(1, 21.0);
    platform::sim::removeLine("COM1");
    auto o = options(0.000001, 5);
    o.waitForAdapter = true;
    o.roms = {sensor->rom()};
    const double ms = elapsedMs([&] { EXPECT_EQ(run(o), BusLoopEnd::done); });
    ASSERT_EQ(rounds.size(), 5u);
    EXPECT_GE(ms, 400.0);
    for (const Round& r : rounds) EXPECT_EQ(r.readings.size(), 1u);
    expectOnTheGrid(100);
}

TEST_F(BusLoopTest, WithoutAChangeTheBusIsSearchedEveryTenMinutesBetweenRounds) {
    addSensor(1, 21.0);
    EXPECT_EQ(run(options(60, 25)), BusLoopEnd::done);
    ASSERT_EQ(rounds.size(), 25u);
    // At start; then in the idle time after the round at 600 s and after the one at 1260 s.
    EXPECT_EQ(rounds[10].searches, 1u);
    EXPECT_EQ(rounds[11].searches, 2u);
    EXPECT_EQ(rounds[21].searches, 2u);
    EXPECT_EQ(rounds[22].searches, 3u);
    expectOnTheGrid(60'000);
}

// Devices a configuration names are read in the first round, with no search before it; the search that
// finds the others runs in the idle time after it, and a named device that is on no bus (or on another
// adapter's) gives no reading and no failure, and is dropped once the search has not found it.
TEST_F(BusLoopTest, ExpectedDevicesAreReadAtOnceAndTheSearchFollowsInTheIdleTime) {
    auto named = addSensor(1, 21.5);
    auto alsoNamed = addSensor(2, 22.0);
    auto unnamed = addSensor(3, 23.0);
    const auto elsewhere = sim::makeRom(4);
    auto o = options(5, 3);
    o.waitForAdapter = true;
    o.expected = {alsoNamed->rom(), elsewhere, named->rom()};
    EXPECT_EQ(run(o), BusLoopEnd::done);
    ASSERT_EQ(rounds.size(), 3u);
    EXPECT_EQ(rounds[0].searches, 0u);
    EXPECT_LT(rounds[0].startMs - startMs, 100);
    ASSERT_EQ(rounds[0].readings.size(), 2u);
    EXPECT_EQ(rounds[0].readings[0].rom, alsoNamed->rom());
    EXPECT_EQ(rounds[0].readings[1].rom, named->rom());
    for (const auto& reading : rounds[0].readings) EXPECT_TRUE(reading.ok()) << reading.error;
    // Searched before the next round, which reads the one it found too.
    EXPECT_EQ(rounds[1].searches, 1u);
    EXPECT_EQ(rounds[2].searches, 1u);
    for (const Round* r : {&rounds[1], &rounds[2]}) {
        ASSERT_EQ(r->readings.size(), 3u);
        EXPECT_EQ(r->readings[2].rom, unnamed->rom());
        for (const auto& reading : r->readings) EXPECT_TRUE(reading.ok()) << reading.error;
    }
    EXPECT_TRUE(failuresOf(elsewhere).empty());
    EXPECT_FALSE(sawEvent("не отвечает"));
    EXPECT_FALSE(sawEvent("Найден термометр"));  // the start's search, as before
    expectOnTheGrid(5000);
}

// Behind a USB adapter's 16 ms latency a search takes a second per device: more than a period's idle
// time. It goes a walk at a time where each fits, so no round is skipped for it; where none fits, the rest
// runs whole after a while, skipping the rounds it overlaps, and the bus is still searched.
TEST_F(BusLoopTest, ASearchLongerThanTheIdleTimeIsSpreadOverSeveralOrWalkedNowAndThen) {
    const struct {
        double periodSeconds;
        std::uint64_t others;  // unnamed devices beside the named one
        std::uint64_t rounds;
        bool skips;
    } cases[] = {{5, 4, 8, false}, {1, 2, 60, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.periodSeconds);
        SetUp();
        rounds.clear();
        line->echoDelayNs = [] { return std::uint64_t{16'000'000}; };
        auto named = addSensor(1, 21.0);
        std::vector<std::shared_ptr<sim::Ds18b20>> others;
        for (std::uint64_t serial = 2; serial <= 1 + c.others; ++serial)
            others.push_back(addSensor(serial, 20.0));
        auto o = options(c.periodSeconds, c.rounds);
        o.waitForAdapter = true;
        o.expected = {named->rom()};
        EXPECT_EQ(run(o), BusLoopEnd::done);
        ASSERT_FALSE(rounds.empty());
        // Found by a search that no round waited for: several idle times passed before it ended.
        std::size_t searchedBy = 0;
        while (searchedBy < rounds.size() && rounds[searchedBy].searches == 0) ++searchedBy;
        ASSERT_LT(searchedBy, rounds.size());
        EXPECT_GE(rounds[searchedBy].index, 2u);
        EXPECT_EQ(rounds[searchedBy].readings.size(), 1 + c.others);
        for (const auto& reading : rounds.back().readings) EXPECT_TRUE(reading.ok()) << reading.error;
        if (c.skips) {
            // The whole rest of the search at once: a few rounds lost together, not one for every device.
            EXPECT_GT(rounds.back().skippedRounds, 0u);
            EXPECT_LE(rounds.back().skippedRounds, 1 + c.others);
        } else {
            EXPECT_EQ(rounds.back().skippedRounds, 0u);
            expectOnTheGrid(static_cast<std::int64_t>(c.periodSeconds * 1000));
        }
    }
}

// Each reading is handed on when its read ends, before the round is; the round then carries the same ones.
TEST_F(BusLoopTest, EachReadingIsHandedOnAsItsReadEndsAndTheRoundCarriesTheSame) {
    addSensor(1, 21.0);
    auto leaving = addSensor(2, 22.0);
    platform::sim::removeLine("COM1");
    auto shared = line;
    auto o = options(2, 5);
    o.waitForAdapter = true;
    o.expected = {leaving->rom()};
    EXPECT_EQ(run(o,
                  [&](const Round& r) {
                      if (r.index == 0) platform::sim::addLine("COM1", shared);
                      if (r.index == 2) leaving->unplug();
                  }),
              BusLoopEnd::done);
    ASSERT_EQ(rounds.size(), 5u);
    std::size_t from = 0;
    for (std::size_t k = 0; k < rounds.size(); ++k) {
        SCOPED_TRACE(k);
        const std::size_t to = handedOnBeforeRound[k];
        ASSERT_EQ(to - from, rounds[k].readings.size());
        // In the order the reads ended: one that is tried again ends after the others.
        for (const auto& whole : rounds[k].readings) {
            const auto early = std::find_if(handedOn.begin() + static_cast<std::ptrdiff_t>(from),
                                            handedOn.begin() + static_cast<std::ptrdiff_t>(to),
                                            [&](const auto& r) { return r.rom == whole.rom; });
            ASSERT_NE(early, handedOn.begin() + static_cast<std::ptrdiff_t>(to));
            EXPECT_EQ(early->count, whole.count);
            EXPECT_EQ(early->failure, whole.failure);
            EXPECT_EQ(early->timeMs, whole.timeMs);
        }
        from = to;
    }
    // No port in round 0, then read; the device unplugged after round 2 fails in its place.
    EXPECT_TRUE(rounds[0].readings.empty());  // nobody known yet: an expected device waits for the bus
    EXPECT_EQ(failuresOf(leaving->rom()),
              (std::vector<Failure>{Failure::none, Failure::none, Failure::noAnswer, Failure::noAnswer}));
}

TEST_F(BusLoopTest, ADeviceFallingSilentIsSearchedForOnceAndKeepsItsPlaceWithAFailure) {
    auto staying = addSensor(1, 21.0);
    auto leaving = addSensor(2, 22.0);
    EXPECT_EQ(run(options(5, 6),
                  [&](const Round& r) {
                      if (r.index == 1) leaving->unplug();
                  }),
              BusLoopEnd::done);
    ASSERT_EQ(rounds.size(), 6u);
    // Unplugged after round 1: from round 2 on it answers nothing, in its place in every round.
    const std::vector<Failure> expected{Failure::none,     Failure::none,     Failure::noAnswer,
                                        Failure::noAnswer, Failure::noAnswer, Failure::noAnswer};
    EXPECT_EQ(failuresOf(leaving->rom()), expected);
    EXPECT_EQ(failuresOf(staying->rom()), std::vector<Failure>(6, Failure::none));
    // One search when it fell silent, none for staying silent.
    EXPECT_EQ(rounds[2].searches, 1u);
    EXPECT_EQ(rounds[3].searches, 2u);
    EXPECT_EQ(rounds[5].searches, 2u);
    EXPECT_TRUE(sawEvent("не отвечает"));
    expectOnTheGrid(5000);
}

TEST_F(BusLoopTest, APresenceOnABusWithNobodyKnownIsSearchedAndJoins) {
    auto o = options(2, 5);
    o.waitForAdapter = true;  // an empty bus is no reason to give up
    std::shared_ptr<sim::Ds18b20> late;
    EXPECT_EQ(run(o,
                  [&](const Round& r) {
                      if (r.index == 1) late = addSensor(3, 19.0);
                  }),
              BusLoopEnd::done);
    ASSERT_EQ(rounds.size(), 5u);
    EXPECT_TRUE(rounds[1].readings.empty());
    // Round 2 finds a presence; the search in its idle time adds the device to round 3.
    EXPECT_TRUE(rounds[2].readings.empty());
    ASSERT_EQ(rounds[3].readings.size(), 1u);
    EXPECT_EQ(rounds[3].readings[0].rom, late->rom());
    EXPECT_TRUE(rounds[3].readings[0].ok());
    EXPECT_TRUE(sawEvent("Найден термометр " + thermometer::romText(late->rom())));
    expectOnTheGrid(2000);
}

// A thermometer wanted elsewhere and plugged in here after the search: one addressed read in the idle time
// after a round finds it, and the next round reads it, ten minutes before the next search would; one that is
// not here costs that read alone, and one read here already none.
TEST_F(BusLoopTest, AWantedDeviceIsTriedByAddressAfterARoundAndReadFromTheNext) {
    auto here = addSensor(1, 20.0);
    const auto elsewhere = sim::makeRom(4);
    std::shared_ptr<sim::Ds18b20> moved;
    auto o = options(2, 4);
    wanted = [&] {
        std::vector<thermometer::Rom> roms{elsewhere, here->rom()};
        if (moved) roms.push_back(moved->rom());
        return roms;
    };
    EXPECT_EQ(run(o,
                  [&](const Round& r) {
                      if (r.index == 0) moved = addSensor(3, -18.5);
                  }),
              BusLoopEnd::done);
    ASSERT_EQ(rounds.size(), 4u);
    EXPECT_EQ(rounds[0].readings.size(), 1u);
    for (std::size_t i = 1; i < rounds.size(); ++i) {
        ASSERT_EQ(rounds[i].readings.size(), 2u) << i;
        EXPECT_EQ(rounds[i].readings[1].rom, moved->rom());
        EXPECT_TRUE(rounds[i].readings[1].ok()) << rounds[i].readings[1].error;
        EXPECT_EQ(rounds[i].readings[1].celsius(), -18.5);
    }
    EXPECT_EQ(rounds.back().searches, 1u) << "found without a search";
    EXPECT_TRUE(sawEvent("Термометр " + thermometer::romText(moved->rom()) + " найден по адресу"));
    EXPECT_TRUE(failuresOf(elsewhere).empty());
    EXPECT_FALSE(sawEvent("не отвечает"));
    EXPECT_EQ(wantedAsked, 3) << "once in each idle time after a round";
    expectOnTheGrid(2000);
}

// On a loaded machine every echo comes back a few milliseconds late and now and then one misses its
// timeout: the search at start fails slowly, every pass, or finds the first device and fails on the way
// to the second. Once the load is gone, a search within a few periods finds what it missed: neither the
// failed search's time nor the failure itself keeps the bus from being searched again. With nobody found
// a round is a reset and leaves almost the whole period idle; with one device read, 2 s leave room for a
// walk as slow as those under the load.
TEST_F(BusLoopTest, ASearchAtStartThatFailedUnderLoadIsFollowedByASoundOneWithinAFewPeriods) {
    const struct {
        const char* what;
        bool firstWalkGoesThrough;  // of each pass: the failure comes on the way to the second device
        double periodSeconds;
    } cases[] = {{"every walk fails", false, 1}, {"the walk to the second device fails", true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        rounds.clear();
        events.clear();
        const std::vector<thermometer::Rom> sensors = {addSensor(1, 21.0)->rom(), addSensor(2, 22.0)->rom()};
        // The load lasts until the search has said that it failed.
        std::uint64_t walks = 0, slotsOfWalk = 0;
        line->echoSource = [&](std::uint8_t ch, std::uint32_t baud) {
            if (baud == kResetBaud) {
                ++walks;
                slotsOfWalk = 0;
            } else {
                ++slotsOfWalk;
            }
            const bool fails = !c.firstWalkGoesThrough || walks % 2 == 0;
            if (events.empty() && fails && slotsOfWalk == 100) return sim::Echo{};
            return line->bus.transmit(ch, baud);
        };
        line->echoDelayNs = [&] { return events.empty() ? std::uint64_t{3'000'000} : 0; };
        auto o = options(c.periodSeconds, 6);
        o.waitForAdapter = true;
        EXPECT_EQ(run(o), BusLoopEnd::done);
        ASSERT_EQ(rounds.size(), 6u);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), "Поиск устройств: Ошибка обмена данными");
        EXPECT_EQ(rounds[0].readings.size(), c.firstWalkGoesThrough ? 1u : 0u);
        for (std::size_t k = 3; k < rounds.size(); ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(rounds[k].readings.size(), 2u);
            for (const auto& reading : rounds[k].readings) EXPECT_TRUE(reading.ok()) << reading.error;
        }
        // The later search announces what the one at start did not find.
        for (const auto& rom : sensors) {
            const bool foundAtStart = !rounds[0].readings.empty() && rounds[0].readings[0].rom == rom;
            EXPECT_EQ(sawEvent("Найден термометр " + thermometer::romText(rom)), !foundAtStart);
        }
        EXPECT_EQ(rounds.back().skippedRounds, 0u);
        expectOnTheGrid(static_cast<std::int64_t>(c.periodSeconds * 1000));
    }
}

TEST_F(BusLoopTest, AnUnpluggedAdapterGivesNoPortEachRoundAndIsReopenedOnTheGrid) {
    auto first = addSensor(1, 21.0);
    auto second = addSensor(2, 22.0);
    EXPECT_EQ(run(options(1, 9),
                  [&](const Round& r) {
                      if (r.index == 2) {  // unplugged: the node is gone, the open port reads nothing
                          line->vanished = true;
                          platform::sim::removeLine("COM1");
                      }
                      if (r.index == 5) {  // plugged back
                          line->vanished = false;
                          platform::sim::addLine("COM1", line);
                      }
                  }),
              BusLoopEnd::done);
    ASSERT_EQ(rounds.size(), 9u);
    // Round 3 finds the adapter gone; rounds 4 and 5 have no port; round 6 is read on the reopened one.
    const std::vector<Failure> expected{Failure::none,     Failure::none,   Failure::none,
                                        Failure::exchange, Failure::noPort, Failure::noPort,
                                        Failure::none,     Failure::none,   Failure::none};
    EXPECT_EQ(failuresOf(first->rom()), expected);
    EXPECT_EQ(failuresOf(second->rom()), expected);
    EXPECT_TRUE(rounds[3].adapterUp);
    EXPECT_FALSE(rounds[4].adapterUp);
    EXPECT_TRUE(rounds[6].adapterUp);
    for (const Round& r : rounds) EXPECT_EQ(r.readings.size(), 2u);
    EXPECT_EQ(rounds.back().skippedRounds, 0u);
    EXPECT_TRUE(sawEvent("не отвечает"));
    EXPECT_TRUE(sawEvent("снова на связи"));
    expectOnTheGrid(1000);
}

TEST_F(BusLoopTest, AnAdapterBackInTheMiddleOfALongPeriodIsOpenedWithinASecondAndReadInTheNextRound) {
    auto sensor = addSensor(1, 21.0);
    std::uint64_t backAtNs = 0;
    stop = [&] {
        if (backAtNs && platform::sim::nowNs() >= backAtNs && line->vanished) {
            line->vanished = false;
            platform::sim::addLine("COM1", line);
        }
        return false;
    };
    EXPECT_EQ(run(options(10, 3),
                  [&](const Round& r) {
                      if (r.index == 0) {
                          line->vanished = true;
                          platform::sim::removeLine("COM1");
                      }
                      if (r.index == 1) backAtNs = platform::sim::nowNs() + 3'500'000'000;  // mid-period
                  }),
              BusLoopEnd::done);
    const std::vector<Failure> expected{Failure::none, Failure::exchange, Failure::none};
    EXPECT_EQ(failuresOf(sensor->rom()), expected);
    std::uint64_t reopenedAtNs = 0;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].find("снова на связи") != std::string::npos) reopenedAtNs = eventTimesNs[i];
    ASSERT_NE(reopenedAtNs, 0u);
    // Tried once a second, not once a period.
    EXPECT_GE(reopenedAtNs, backAtNs);
    EXPECT_LE(reopenedAtNs, backAtNs + 1'100'000'000);
    expectOnTheGrid(10'000);
}

// At the shortest period a round with the adapter away takes no time, and the idle time before the next
// is a little under the period: the open must still be tried there, or the loop never recovers.
TEST_F(BusLoopTest, AtTheShortestPeriodAnAdapterPluggedBackIsStillReopened) {
    auto sensor = addSensor(1, 21.0);
    // A round of reads outlasts the period: the changes follow the rounds handed on, not the slots.
    EXPECT_EQ(run(options(0.1, 40),
                  [&](const Round&) {
                      if (rounds.size() == 2) {
                          line->vanished = true;
                          platform::sim::removeLine("COM1");
                      }
                      if (rounds.size() == 5) {
                          line->vanished = false;
                          platform::sim::addLine("COM1", line);
                      }
                  }),
              BusLoopEnd::done);
    ASSERT_FALSE(rounds.empty());
    EXPECT_TRUE(sawEvent("снова на связи"));
    // Tried once a second: back within about ten rounds of the shortest period.
    EXPECT_TRUE(rounds.back().adapterUp);
    EXPECT_EQ(failuresOf(sensor->rom()).back(), Failure::none);
}

TEST_F(BusLoopTest, AnAdapterAbsentAtStartEndsTheLoopOrIsWaitedFor) {
    auto sensor = addSensor(1, 21.0);
    auto shared = line;
    platform::sim::removeLine("COM1");
    EXPECT_EQ(run(options(1, 3)), BusLoopEnd::noAdapter);
    EXPECT_TRUE(rounds.empty());
    EXPECT_TRUE(events.empty());  // the caller says it, with the cause it can find

    // Waited for, with the device named and why it does not open, as the caller finds it: a failure for
    // it each round until the adapter is there.
    auto o = options(1, 6);
    o.waitForAdapter = true;
    o.roms = {sensor->rom()};
    openFailureCause = [](const std::string& port) {
        return "устройство " + port + " занято другой программой";
    };
    EXPECT_EQ(run(o,
                  [&](const Round& r) {
                      if (r.index == 2) platform::sim::addLine("COM1", shared);
                  }),
              BusLoopEnd::done);
    ASSERT_EQ(rounds.size(), 6u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(
        events.front(),
        "Порт COM1: Нет открытого COM порта: устройство COM1 занято другой программой; ожидание адаптера");
    EXPECT_TRUE(sawEvent("Адаптер COM1 на связи"));
    const std::vector<Failure> expected{Failure::noPort, Failure::noPort, Failure::noPort,
                                        Failure::none,   Failure::none,   Failure::none};
    EXPECT_EQ(failuresOf(sensor->rom()), expected);
    expectOnTheGrid(1000);
}

TEST_F(BusLoopTest, NoThermometerOnTheBusEndsTheLoopUnlessTheAdapterIsWaitedFor) {
    EXPECT_EQ(run(options(1, 3)), BusLoopEnd::nothingFound);
    EXPECT_TRUE(rounds.empty());
    EXPECT_EQ(events, std::vector<std::string>{std::string("Поиск устройств: ") +
                                               OneWireErrorText(OW_ERR_NO_RESPONSE)});
}

TEST_F(BusLoopTest, AStopEndsEveryWaitWithinFiftyMilliseconds) {
    addSensor(1, 21.0);
    const struct {
        const char* what;
        std::uint64_t stopAtMs;
        bool absent;
    } cases[] = {
        {"between rounds", 3'000, false},
        {"in a conversion", 10'300, false},
        {"waiting for the adapter", 2'500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rounds.clear();
        if (c.absent) platform::sim::removeLine("COM1");
        auto o = options(10, 100);
        o.waitForAdapter = true;
        const std::uint64_t stopAtNs = platform::sim::nowNs() + c.stopAtMs * 1'000'000;
        stop = [&] { return platform::sim::nowNs() >= stopAtNs; };
        EXPECT_EQ(run(o), BusLoopEnd::stopped);
        EXPECT_LT(platform::sim::nowNs(), stopAtNs + 50'000'000);
        platform::sim::addLine("COM1", line);
    }
}

}  // namespace
}  // namespace zorvane::testing
