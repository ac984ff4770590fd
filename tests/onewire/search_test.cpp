// ROM search over the simulated adapter with modelled DS18B20s on one wired-AND bus: the order of the
// tree walk, the end of an enumeration, and what a device unplugged in the middle of it can cause.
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

class SearchTest : public SimBusTest {
  protected:
    std::shared_ptr<sim::Ds18b20> attachSensor(const RomCode& rom) {
        auto d = std::make_shared<sim::Ds18b20>(rom);
        line->bus.attach(d);
        return d;
    }

    // One call; on success the code found, otherwise checks that the destination was left alone.
    bool search(OneWireSearchState& state, RomCode& found, int command = OW_CMD_SEARCH_ROM) {
        RomCode destination;
        destination.fill(0xA5);
        const RomCode untouched = destination;
        const int result = OneWireSearch(destination.data(), &state, id_, command);
        if (result == 1) {
            EXPECT_EQ(OneWireLastError(), OW_OK);
            found = destination;
            return true;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(destination, untouched) << "status " << OneWireLastError();
        return false;
    }

    void open() { id_ = openDefault(); }

    std::int32_t id_ = 0;
};

// The tree walk takes the 0 side first at every fork, bit 1 (bit 0 of byte 0) deciding first: the order
// of the codes read as 64-bit numbers with bit 1 as the most significant.
std::uint64_t walkOrderKey(const RomCode& rom) {
    std::uint64_t key = 0;
    for (int n = 0; n < 64; ++n) key = key << 1 | ((rom[n / 8] >> (n % 8)) & 1);
    return key;
}

TEST_F(SearchTest, NoDeviceFailsAtTheResetWithNoResponse) {
    open();
    OneWireSearchState state{};
    RomCode found{};
    EXPECT_FALSE(search(state, found));
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_RESPONSE);
    EXPECT_EQ(state.lastZeroBranch, 0);
    EXPECT_EQ(state.allFound, 0);
}

TEST_F(SearchTest, OneDeviceIsFoundAtOnceAndTheNextCallHasNoData) {
    const RomCode rom = sim::makeRom(0x0044'3322'11FF);
    attachSensor(rom);
    open();
    OneWireSearchState state{};
    RomCode found{};
    ASSERT_TRUE(search(state, found));
    EXPECT_EQ(found, rom);
    EXPECT_EQ(state.allFound, 1);
    EXPECT_EQ(state.lastZeroBranch, 0);

    line->clearSent();
    EXPECT_FALSE(search(state, found));
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_DATA);
    EXPECT_TRUE(line->sent().empty()) << "the bus is not touched after the last device";
}

TEST_F(SearchTest, TwoCodesFirstDifferingAtBit5TakeTheZeroSideFirst) {
    const RomCode low = sim::makeRom(0x1234, 0x28);   // family 0010 1000: bit 5 is 0
    const RomCode high = sim::makeRom(0x1234, 0x38);  // family 0011 1000: bit 5 is 1
    attachSensor(high);
    attachSensor(low);
    open();
    OneWireSearchState state{};
    RomCode found{};
    ASSERT_TRUE(search(state, found));
    EXPECT_EQ(found, low);
    EXPECT_EQ(state.lastZeroBranch, 5);
    EXPECT_EQ(state.allFound, 0);

    ASSERT_TRUE(search(state, found));
    EXPECT_EQ(found, high);
    EXPECT_EQ(state.lastZeroBranch, 0);
    EXPECT_EQ(state.allFound, 1);

    EXPECT_FALSE(search(state, found));
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_DATA);
}

TEST_F(SearchTest, SendsTheLowEightBitsOfTheCommandAfterTheReset) {
    attachSensor(sim::makeRom(7));
    open();
    OneWireSearchState state{};
    RomCode found{};
    ASSERT_TRUE(search(state, found, 0x100 | OW_CMD_SEARCH_ROM));
    std::vector<std::uint8_t> start{0xF0};
    const auto command = slotsOf({OW_CMD_SEARCH_ROM});
    start.insert(start.end(), command.begin(), command.end());
    ASSERT_GE(line->sent().size(), start.size());
    EXPECT_TRUE(std::equal(start.begin(), start.end(), line->sent().begin()));
    EXPECT_EQ(line->sent().size(), start.size() + 64 * 3) << "two read slots and a direction per bit";
}

TEST_F(SearchTest, AlarmSearchFindsOnlyTheDeviceInAlarm) {
    auto calm = attachSensor(sim::makeRom(0x100));
    auto hot = attachSensor(sim::makeRom(0x200));
    calm->setTemperature(72);  // between TL 70 and TH 75
    hot->setTemperature(90);
    open();
    ASSERT_EQ(OneWireResetSkipRom(id_), 1);
    ASSERT_EQ(OneWireConvertT(750, id_), 1);
    OneWireSearchState state{};
    RomCode found{};
    ASSERT_TRUE(search(state, found, OW_CMD_ALARM_SEARCH));
    EXPECT_EQ(found, hot->rom());
    EXPECT_EQ(state.allFound, 1);
}

TEST_F(SearchTest, RandomSetsAreEnumeratedOnceEachInWalkOrder) {
    std::mt19937_64 rng(20261222);
    for (int round = 0; round < 40; ++round) {
        SetUp();
        const int count = 1 + static_cast<int>(rng() % 32);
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
        std::vector<RomCode> found;
        RomCode code{};
        while (static_cast<int>(found.size()) <= count && search(state, code)) found.push_back(code);
        EXPECT_EQ(OneWireLastError(), OW_ERR_NO_DATA) << "round " << round;

        std::vector<RomCode> expected(roms.begin(), roms.end());
        std::sort(expected.begin(), expected.end(),
                  [](const RomCode& a, const RomCode& b) { return walkOrderKey(a) < walkOrderKey(b); });
        EXPECT_EQ(found, expected) << "round " << round << ", " << count << " devices";
    }
}

TEST_F(SearchTest, ADeviceUnpluggedMidEnumerationNeverYieldsACodeNobodyHas) {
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
        leaving->unplugAfterSlots(rng() % (200 * static_cast<std::uint64_t>(count)));

        OneWireSearchState state{};
        RomCode code{};
        int failures = 0;
        for (int call = 0; call < 3 * count && !state.allFound; ++call) {
            const auto before = state;
            const bool goneBefore = !leaving->plugged();
            if (search(state, code)) {
                EXPECT_TRUE(roms.count(code)) << "round " << round << ": " << sim::formatRom(code);
                EXPECT_TRUE(sim::romCrcValid(code));
                EXPECT_FALSE(goneBefore && code == leaving->rom())
                    << "round " << round << ": found after it left";
            } else {
                ++failures;
                EXPECT_EQ(OneWireLastError(), OW_ERR_SEARCH) << "round " << round;
                EXPECT_EQ(state.lastZeroBranch, before.lastZeroBranch);
                EXPECT_EQ(state.allFound, before.allFound);
            }
        }
        EXPECT_FALSE(leaving->plugged() && failures > 0)
            << "round " << round << ": failed with everyone there";
    }
}

TEST_F(SearchTest, FailuresBeforeTheTreeWalkKeepTheStateAndTheDestination) {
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
        ASSERT_TRUE(search(state, found)) << c.what;
        const auto before = state;
        c.apply(*line);
        line->clearSent();
        EXPECT_FALSE(search(state, found)) << c.what;
        EXPECT_EQ(OneWireLastError(), c.status) << c.what;
        EXPECT_EQ(state.lastZeroBranch, before.lastZeroBranch) << c.what;
        EXPECT_EQ(state.allFound, before.allFound) << c.what;
        if (c.status == OW_ERR_SPEED) {
            EXPECT_EQ(line->sent(), std::vector<std::uint8_t>{0xF0}) << "nothing goes out at 9600 baud";
        }
    }
}

TEST_F(SearchTest, MissingDestinationOrStateIsRefusedBeforeTheBus) {
    attachSensor(sim::makeRom(1));
    open();
    OneWireSearchState state{};
    RomCode destination{};
    EXPECT_EQ(OneWireSearch(nullptr, &state, id_, OW_CMD_SEARCH_ROM), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_ARGUMENT);
    EXPECT_EQ(OneWireSearch(destination.data(), nullptr, id_, OW_CMD_SEARCH_ROM), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_ARGUMENT);
    EXPECT_TRUE(line->sent().empty());
}

}  // namespace
}  // namespace zorvane::testing
