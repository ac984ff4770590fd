// ROM search over the simulated adapter with modelled DS18B20s on one wired-AND bus: the order of the
// tree walk, the end of an enumeration, and what a device unplugged in the middle of it can cause. Both
// forms of the search, slot by slot and in bursts, run every case.
#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "sim/ds18b20.h"
#include "tests/support/sim_fixture.h"

namespace zorvane::testing {
namespace {

using sim::RomCode;

// Both search functions share the signature of `run`, so a test body reaches either one through
// GetParam().run and has to hold for both. What differs between the forms is kept here as data:
// `roundTripsPerPass` is the exact cost the round trip test demands.
struct SearchForm {
    const char* name;
    int (*run)(std::uint8_t*, OneWireSearchState*, std::int32_t, int);
    std::uint64_t roundTripsPerPass;  // the reset included
};

// Slot by slot, a pass is the reset, the command and three exchanges for each of 64 bits: 1 + 1 +
// 192 = 194. In bursts, the command travels with the first pair of read slots, 63 bursts carry a
// direction and the next pair, and the last direction goes alone: 1 + 65 = 66.
const SearchForm kSearchForms[] = {
    {"SlotBySlot", OneWireSearch, 1 + 1 + 64 * 3},
    {"Burst", OneWireSearchBurst, 1 + 65},
};

class SearchTest : public SimBusTest, public ::testing::WithParamInterface<SearchForm> {
  protected:
    // Returns the shared pointer so a test can still heat or unplug the device after the bus has
    // taken it.
    std::shared_ptr<sim::Ds18b20> attachSensor(const RomCode& rom) {
        auto d = std::make_shared<sim::Ds18b20>(rom);
        line->bus.attach(d);
        return d;
    }

    // One call; on success the code found, otherwise checks that the destination was left alone.
    bool search(OneWireSearchState& state, RomCode& found, int command = OW_CMD_SEARCH_ROM) {
        RomCode destination;
        // A nonzero pattern, so that even a zero byte written by a failing pass shows up in the
        // comparison below.
        destination.fill(0xA5);
        const RomCode untouched = destination;
        const int result = GetParam().run(destination.data(), &state, id_, command);
        if (result == 1) {
            EXPECT_EQ(OneWireLastError(), OW_OK);
            found = destination;
            return true;
        }
        // Failure has to be exactly 0. `found` keeps its earlier value, and the caller checks the
        // status, because the right one depends on the case.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(destination, untouched) << "status " << OneWireLastError();
        return false;
    }

    // Has to come before search(), which uses `id_`. Tests that call SetUp() again for each round
    // also open again afterwards.
    void open() { id_ = openDefault(); }

    std::int32_t id_ = 0;
};

// The tree walk takes the 0 side first at every fork, bit 1 (bit 0 of byte 0) deciding first: the order
// of the codes read as 64-bit numbers with bit 1 as the most significant.
std::uint64_t walkOrderKey(const RomCode& rom) {
    std::uint64_t key = 0;
    // Bit n sits in byte n / 8 at position n % 8, and each step pushes the earlier bits up. Family
    // 0x28 gives 0,0,0,1,0,1,0,0, a top byte of 0x14, and 0x38 gives 0x1C, so 0x28 is walked
    // first.
    for (int n = 0; n < 64; ++n) key = key << 1 | ((rom[n / 8] >> (n % 8)) & 1);
    return key;
}

TEST_P(SearchTest, NoDeviceFailsAtTheResetWithNoResponse) {
    open();
    OneWireSearchState state{};
    RomCode found{};
    EXPECT_FALSE(search(state, found));
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_RESPONSE);
    // The state is still the zeroed one, so the same variable can start an enumeration once a
    // device is there.
    EXPECT_EQ(state.lastZeroBranch, 0);
    EXPECT_EQ(state.allFound, 0);
}

TEST_P(SearchTest, OneDeviceIsFoundAtOnceAndTheNextCallHasNoData) {
    const RomCode rom = sim::makeRom(0x0044'3322'11FF);
    attachSensor(rom);
    open();
    OneWireSearchState state{};
    RomCode found{};
    ASSERT_TRUE(search(state, found));
    EXPECT_EQ(found, rom);
    // With a single device no bit has both values on the bus. No fork is left open, and the first
    // pass already ends the enumeration.
    EXPECT_EQ(state.allFound, 1);
    EXPECT_EQ(state.lastZeroBranch, 0);

    // Forgets the first pass, so that the check for an empty record covers the second call alone.
    line->clearSent();
    EXPECT_FALSE(search(state, found));
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_DATA);
    EXPECT_TRUE(line->sent().empty()) << "the bus is not touched after the last device";
}

TEST_P(SearchTest, TwoCodesFirstDifferingAtBit5TakeTheZeroSideFirst) {
    const RomCode low = sim::makeRom(0x1234, 0x28);   // family 0010 1000: bit 5 is 0
    const RomCode high = sim::makeRom(0x1234, 0x38);  // family 0011 1000: bit 5 is 1
    // The 1 side is attached first, so finding `low` first cannot be a result of the order of
    // attachment.
    attachSensor(high);
    attachSensor(low);
    open();
    OneWireSearchState state{};
    RomCode found{};
    ASSERT_TRUE(search(state, found));
    EXPECT_EQ(found, low);
    // Bits count from 1. Both families begin 0,0,0,1 from the low end and part at the fifth bit,
    // worth 0x10. The first pass took 0 there and records the place, so that the next pass can
    // take 1.
    EXPECT_EQ(state.lastZeroBranch, 5);
    EXPECT_EQ(state.allFound, 0);

    ASSERT_TRUE(search(state, found));
    EXPECT_EQ(found, high);
    // The second pass took the 1 side at bit 5 and met no other fork. Nothing remains to return
    // to, which sets the branch to 0 and ends the enumeration.
    EXPECT_EQ(state.lastZeroBranch, 0);
    EXPECT_EQ(state.allFound, 1);

    EXPECT_FALSE(search(state, found));
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_DATA);
}

TEST_P(SearchTest, SendsTheLowEightBitsOfTheCommandAfterTheReset) {
    attachSensor(sim::makeRom(7));
    open();
    OneWireSearchState state{};
    RomCode found{};
    // Bit 8 is set on top of the command and must not reach the bus or change the slots sent.
    ASSERT_TRUE(search(state, found, 0x100 | OW_CMD_SEARCH_ROM));
    std::vector<std::uint8_t> start{0xF0};
    const auto command = slotsOf({OW_CMD_SEARCH_ROM});
    start.insert(start.end(), command.begin(), command.end());
    ASSERT_GE(line->sent().size(), start.size());
    EXPECT_TRUE(std::equal(start.begin(), start.end(), line->sent().begin()));
    // One reset character and 8 command slots precede the 192 search slots, 201 characters in all.
    EXPECT_EQ(line->sent().size(), start.size() + 64 * 3) << "two read slots and a direction per bit";
}

TEST_P(SearchTest, AlarmSearchFindsOnlyTheDeviceInAlarm) {
    auto calm = attachSensor(sim::makeRom(0x100));
    auto hot = attachSensor(sim::makeRom(0x200));
    calm->setTemperature(72);  // between TL 70 and TH 75
    hot->setTemperature(90);
    open();
    // A DS18B20 compares its temperature with TH and TL when it converts, so the new temperatures
    // raise no alarm until a conversion has run. Skip ROM addresses both sensors with one command.
    ASSERT_EQ(OneWireResetSkipRom(id_), 1);
    ASSERT_EQ(OneWireConvertT(750, id_), 1);
    OneWireSearchState state{};
    RomCode found{};
    ASSERT_TRUE(search(state, found, OW_CMD_ALARM_SEARCH));
    EXPECT_EQ(found, hot->rom());
    EXPECT_EQ(state.allFound, 1);
}

TEST_P(SearchTest, RandomSetsAreEnumeratedOnceEachInWalkOrder) {
    // A fixed seed repeats the same rounds on every run, so the round number in a failure message
    // is enough to find the devices again.
    std::mt19937_64 rng(20261222);
    for (int round = 0; round < 40; ++round) {
        // The framework calls SetUp() once per test. Each round needs it again, or devices from
        // earlier rounds would be found too.
        SetUp();
        const int count = 1 + static_cast<int>(rng() % 32);
        // The set drops repeated codes, and the loop draws until `count` different ones exist. Two
        // devices with one code would answer alike in every slot and be found as one.
        std::set<RomCode> roms;
        while (static_cast<int>(roms.size()) < count) {
            // Mostly thermometers, some other families, so that forks come early and late.
            const std::uint8_t family =
                rng() % 4 == 0 ? static_cast<std::uint8_t>(rng()) : sim::kFamilyDs18b20;
            roms.insert(sim::makeRom(rng() % (rng() % 2 ? 16 : 1ull << 48), family));
        }
        for (const auto& rom : roms) attachSensor(rom);
        open();

        OneWireSearchState state{};
        // The loop below allows one code more than there are devices. A correct search ends with
        // no data after `count` codes, while one that repeats itself stops at `count` + 1 and
        // fails the checks instead of running on.
        std::vector<RomCode> found;
        RomCode code{};
        while (static_cast<int>(found.size()) <= count && search(state, code)) found.push_back(code);
        EXPECT_EQ(OneWireLastError(), OW_ERR_NO_DATA) << "round " << round;

        // The set orders codes by whole bytes from byte 0, which is not the order of the walk,
        // where the lowest bit of a byte decides first. Hence the second sort.
        std::vector<RomCode> expected(roms.begin(), roms.end());
        std::sort(expected.begin(), expected.end(),
                  [](const RomCode& a, const RomCode& b) { return walkOrderKey(a) < walkOrderKey(b); });
        EXPECT_EQ(found, expected) << "round " << round << ", " << count << " devices";
    }
}

TEST_P(SearchTest, ADeviceUnpluggedMidEnumerationNeverYieldsACodeNobodyHas) {
    std::mt19937_64 rng(4711);
    for (int round = 0; round < 60; ++round) {
        SetUp();
        const int count = 2 + static_cast<int>(rng() % 15);
        std::set<RomCode> roms;
        while (static_cast<int>(roms.size()) < count) roms.insert(sim::makeRom(rng() % (1ull << 48)));
        std::vector<std::shared_ptr<sim::Ds18b20>> devices;
        for (const auto& rom : roms) devices.push_back(attachSensor(rom));
        open();
        // Somewhere within the first passes: a pass is a reset, 8 command slots and 192 search slots.
        const auto& leaving = devices[rng() % devices.size()];
        // The range allows 200 slots per device. With two devices the departure falls after 0 to
        // 399 slots, so it can hit the command, any bit of a pass or the gap between passes.
        leaving->unplugAfterSlots(rng() % (200 * static_cast<std::uint64_t>(count)));

        OneWireSearchState state{};
        RomCode code{};
        int failures = 0;
        // A failed pass leaves the state as it was, so `allFound` alone might not end the loop.
        // Three calls per device bound it.
        for (int call = 0; call < 3 * count && !state.allFound; ++call) {
            const auto before = state;
            // Taken before the call, because a device that leaves during the pass may still be
            // reported by it. Only a pass begun after the departure must not find it.
            const bool goneBefore = !leaving->plugged();
            if (search(state, code)) {
                // `roms` still holds the departed device's code. What is ruled out is a mixture of
                // several codes, which a pass could assemble when a device stops answering
                // halfway.
                EXPECT_TRUE(roms.count(code)) << "round " << round << ": " << sim::formatRom(code);
                EXPECT_TRUE(sim::romCrcValid(code));
                EXPECT_FALSE(goneBefore && code == leaving->rom())
                    << "round " << round << ": found after it left";
            } else {
                ++failures;
                // At least two devices start and only one leaves, so a presence pulse still
                // answers each reset. A failure therefore has to be the search's own and not a
                // missing response.
                EXPECT_EQ(OneWireLastError(), OW_ERR_SEARCH) << "round " << round;
                EXPECT_EQ(state.lastZeroBranch, before.lastZeroBranch);
                EXPECT_EQ(state.allFound, before.allFound);
            }
        }
        // Failures are only excused by the departure. If the device is still plugged at the end of
        // the round, every call must have succeeded.
        EXPECT_FALSE(leaving->plugged() && failures > 0)
            << "round " << round << ": failed with everyone there";
    }
}

TEST_P(SearchTest, FailuresBeforeTheTreeWalkKeepTheStateAndTheDestination) {
    // A limit of 4 lets the single reset character through but cuts the write that carries the
    // command's eight slots.
    const LineFault cases[] = {
        {"speed change back refused", [](platform::sim::SimLine& l) { l.refuseBaud = OW_DATA_SPEED; },
         OW_ERR_SPEED},
        {"no echo", [](platform::sim::SimLine& l) { l.bus.faults().silent = true; }, OW_ERR_EXCHANGE},
        {"command cut short", [](platform::sim::SimLine& l) { l.writeLimit = 4; }, OW_ERR_EXCHANGE},
        {"port closed", [](platform::sim::SimLine&) { OneWireClose(OW_DEFAULT_PORT); }, OW_ERR_NO_PORT},
    };
    for (const auto& c : cases) {
        SetUp();
        attachSensor(sim::makeRom(0x1234, 0x28));
        attachSensor(sim::makeRom(0x1234, 0x38));
        open();
        OneWireSearchState state{};
        RomCode found{};
        // The first pass leaves `lastZeroBranch` at 5. With a state still at zero, a failure that
        // wrongly cleared it would go unnoticed.
        ASSERT_TRUE(search(state, found)) << c.what;
        const auto before = state;
        c.apply(*line);
        line->clearSent();
        EXPECT_FALSE(search(state, found)) << c.what;
        EXPECT_EQ(OneWireLastError(), c.status) << c.what;
        EXPECT_EQ(state.lastZeroBranch, before.lastZeroBranch) << c.what;
        EXPECT_EQ(state.allFound, before.allFound) << c.what;
        if (c.status == OW_ERR_SPEED) {
            // The reset character is out before the speed change back is refused. Command slots
            // sent at the reset speed would have the wrong timing for the bus.
            EXPECT_EQ(line->sent(), std::vector<std::uint8_t>{0xF0}) << "nothing goes out at 9600 baud";
        }
    }
}

TEST_P(SearchTest, MissingDestinationOrStateIsRefusedBeforeTheBus) {
    attachSensor(sim::makeRom(1));
    open();
    OneWireSearchState state{};
    RomCode destination{};
    // The state is fresh here, so the missing destination itself is what gets refused.
    EXPECT_EQ(GetParam().run(nullptr, &state, id_, OW_CMD_SEARCH_ROM), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_ARGUMENT);
    EXPECT_EQ(GetParam().run(destination.data(), nullptr, id_, OW_CMD_SEARCH_ROM), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_ARGUMENT);
    EXPECT_TRUE(line->sent().empty());
}

TEST_P(SearchTest, AFinishedEnumerationReportsNoDataEvenWithoutADestination) {
    attachSensor(sim::makeRom(1));
    open();
    OneWireSearchState state{};
    RomCode found{};
    ASSERT_TRUE(search(state, found));
    ASSERT_EQ(state.allFound, 1);
    line->clearSent();
    const OneWireSearchState before = state;
    // The finished state is looked at before the destination: the same null pointer that is an
    // argument error with a fresh state gives no data here.
    EXPECT_EQ(GetParam().run(nullptr, &state, id_, OW_CMD_SEARCH_ROM), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_DATA);
    EXPECT_EQ(state.lastZeroBranch, before.lastZeroBranch);
    EXPECT_EQ(state.allFound, 1);
    EXPECT_TRUE(std::equal(std::begin(state.romCode), std::end(state.romCode), std::begin(before.romCode)));
    EXPECT_TRUE(line->sent().empty());
}

TEST_P(SearchTest, EveryPassCostsTheSameRoundTripsWhateverTheForks) {
    for (std::uint64_t serial : {0x11ull, 0x12ull, 0x2000ull, 0x0000'8000'0000ull, 0xFFFF'FFFF'FFFFull}) {
        attachSensor(sim::makeRom(serial));
    }
    open();
    OneWireSearchState state{};
    RomCode found{};
    int passes = 0;
    // Cleared before the first pass and after each one, so every count covers a single pass. The
    // call that ends the loop is not counted against the form.
    line->clearRoundTrips();
    while (search(state, found)) {
        ++passes;
        EXPECT_EQ(line->roundTrips(), GetParam().roundTripsPerPass) << "pass " << passes;
        line->clearRoundTrips();
    }
    // The loop also ends on a failure, so this confirms that all five devices were reached.
    EXPECT_EQ(passes, 5);
}

// Only the burst form sees its direction slots' echoes: one lost or doubled fails that pass, with the queue
// left empty, and the next enumeration from scratch finds every device again.
TEST(SearchBurstEchoes, ALostOrDoubledDirectionEchoFailsThePassAsABlockDoes) {
    struct Case {
        const char* what;
        void (*alter)(sim::Echo&);
    };
    const Case cases[] = {
        {"lost", [](sim::Echo& e) { e.count = 0; }},
        {"doubled", [](sim::Echo& e) { e.push(e.bytes[0]); }},
    };
    for (const auto& c : cases) {
        // The first, an inner and the last bit. Their direction slots are characters 11, 59 and
        // 200 at data speed, and 200 is the last slot of the pass, where no read pair follows.
        for (int bit : {1, 17, 64}) {
            resetSimulatedLink();
            auto line = std::make_shared<platform::sim::SimLine>();
            platform::sim::addLine("COM1", line);
            const RomCode a = sim::makeRom(0x1234, 0x28), b = sim::makeRom(0x1234, 0x38);
            line->bus.attach(std::make_shared<sim::Ds18b20>(a));
            line->bus.attach(std::make_shared<sim::Ds18b20>(b));
            const auto id = static_cast<std::int32_t>(OneWireOpen("COM1", OW_DEFAULT_PORT));
            // After the command byte and the first pair, each burst starts with a direction slot.
            const int target = 8 + 2 + (bit - 1) * 3 + 1;
            // The slot still goes through the bus, so the devices see it as usual and only the
            // adapter's echo is altered. The reset character travels at another speed and is not
            // counted. `line` is captured by reference, since a copy stored inside the line would
            // keep it alive.
            line->echoSource = [&line, &c, target, n = 0](std::uint8_t ch, std::uint32_t baud) mutable {
                auto echo = line->bus.transmit(ch, baud);
                if (baud == OW_DATA_SPEED && ++n == target) c.alter(echo);
                return echo;
            };
            OneWireSearchState state{};
            RomCode found;
            found.fill(0xA5);
            EXPECT_EQ(OneWireSearchBurst(found.data(), &state, id, OW_CMD_SEARCH_ROM), 0) << c.what << bit;
            EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE) << c.what << " at bit " << bit;
            // By bits 17 and 64 the pass has already gone through the fork at bit 5, yet a failed
            // pass must not record it.
            EXPECT_EQ(state.lastZeroBranch, 0) << c.what << " at bit " << bit;
            // A leftover echo would be taken for the answer to a later slot and shift everything
            // after it.
            EXPECT_EQ(line->arrived(), 0u) << c.what << " at bit " << bit;

            // Removes the altered echoes, so the same line and devices serve the second
            // enumeration.
            line->echoSource = nullptr;
            state = {};
            ASSERT_EQ(OneWireSearchBurst(found.data(), &state, id, OW_CMD_SEARCH_ROM), 1) << c.what;
            EXPECT_EQ(found, a);
            ASSERT_EQ(OneWireSearchBurst(found.data(), &state, id, OW_CMD_SEARCH_ROM), 1) << c.what;
            EXPECT_EQ(found, b);
            EXPECT_EQ(state.allFound, 1);
        }
    }
    // This test has no fixture to tidy up after it, so it clears the simulated link itself.
    resetSimulatedLink();
}

// The form's name becomes part of the test name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(BothForms, SearchTest, ::testing::ValuesIn(kSearchForms),
                         [](const ::testing::TestParamInfo<SearchForm>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvane::testing
