// The addressed operations over the simulated adapter with modelled DS18B20s sharing one wired-AND bus:
// what each sends, how many round trips it costs, and how a collision, a crowd or an empty bus shows.
#include <array>
#include <functional>
#include <vector>

#include "sim/ds18b20.h"
#include "tests/support/sim_fixture.h"

namespace zorvane::testing {
namespace {

using sim::RomCode;
using Scratchpad = sim::Ds18b20::Scratchpad;

class AddressedTest : public SimBusTest {
  public:
    using SimBusTest::line;

    std::shared_ptr<sim::Ds18b20> attachSensor(std::uint64_t serial) {
        auto d = std::make_shared<sim::Ds18b20>(sim::makeRom(serial));
        line->bus.attach(d);
        return d;
    }

    // A lone sensor whose `n`-th slot echo (counted from 1) is changed by `alter`.
    void alterEcho(int n, void (*alter)(sim::Echo&)) {
        attachSensor(0x0000'00C0'FFEE);
        line->echoSource = [this, n, alter, count = 0](std::uint8_t ch, std::uint32_t baud) mutable {
            auto echo = line->bus.transmit(ch, baud);
            if (baud == OW_DATA_SPEED && ++count == n) alter(echo);
            return echo;
        };
    }

    void open() {
        openDefault();
        line->clearRoundTrips();
    }
};

void flipBit(sim::Echo& e) {
    e.bytes[0] = e.bytes[0] == 0xFF ? 0x00 : 0xFF;
}
void loseEcho(sim::Echo& e) {
    e.count = 0;
}
void doubleEcho(sim::Echo& e) {
    e.push(e.bytes[0]);
}

// The characters a reset and one burst put on the line: the reset pulse, the written bytes' slots, then
// `readSlots` read slots.
std::vector<std::uint8_t> resetThenBurst(std::initializer_list<std::uint8_t> written, int readSlots) {
    std::vector<std::uint8_t> chars{0xF0};
    const auto slots = slotsOf(written);
    chars.insert(chars.end(), slots.begin(), slots.end());
    chars.insert(chars.end(), static_cast<std::size_t>(readSlots), 0xFF);
    return chars;
}

TEST_F(AddressedTest, ReadRomOfALoneSensorIsOneResetAndOneBurst) {
    auto sensor = attachSensor(0x0000'00C0'FFEE);
    open();
    RomCode rom{};
    ASSERT_EQ(OneWireResetReadRom(rom.data(), OW_DEFAULT_PORT), 1);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(rom, sensor->rom());
    EXPECT_EQ(line->sent(), resetThenBurst({OW_CMD_READ_ROM}, 64));
    EXPECT_EQ(line->roundTrips(), 2u);
}

// Whatever the bus gives back, no code reaches the caller unless it names one device.
TEST_F(AddressedTest, ReadRomFailsWithoutALoneDeviceAndLeavesTheCodeAlone) {
    struct Case {
        const char* what;
        std::function<void(AddressedTest&)> arrange;
        std::int32_t status;
    };
    const Case cases[] = {
        {"no device", [](AddressedTest&) {}, OW_ERR_NO_RESPONSE},
        {"two sensors: the AND of their codes",
         [](AddressedTest& t) {
             t.attachSensor(0x0000'0000'1234);
             t.attachSensor(0x0000'0000'4321);
         },
         OW_ERR_EXCHANGE},
        {"bus held low: an all-zero code passes the CRC",
         [](AddressedTest& t) { t.line->bus.faults().holdLow = true; }, OW_ERR_EXCHANGE},
        {"a read bit flipped on the way", [](AddressedTest& t) { t.alterEcho(30, flipBit); },
         OW_ERR_EXCHANGE},
        {"a lost echo", [](AddressedTest& t) { t.alterEcho(30, loseEcho); }, OW_ERR_EXCHANGE},
        {"a doubled echo", [](AddressedTest& t) { t.alterEcho(30, doubleEcho); }, OW_ERR_EXCHANGE},
        {"port closed", [](AddressedTest&) { OneWireClose(OW_DEFAULT_PORT); }, OW_ERR_NO_PORT},
    };
    for (const auto& c : cases) {
        SetUp();
        open();
        c.arrange(*this);
        RomCode rom;
        rom.fill(0xA5);
        const RomCode untouched = rom;
        EXPECT_EQ(OneWireResetReadRom(rom.data(), OW_DEFAULT_PORT), 0) << c.what;
        EXPECT_EQ(OneWireLastError(), c.status) << c.what;
        EXPECT_EQ(rom, untouched) << c.what;
        EXPECT_EQ(line->arrived(), 0u) << c.what << ": the queue is left empty";
    }
}

TEST_F(AddressedTest, MissingBuffersAreRefusedBeforeTheBus) {
    attachSensor(1);
    open();
    const RomCode rom = sim::makeRom(1);
    Scratchpad pad{};
    int flag = 0;
    const std::function<int()> calls[] = {
        [] { return OneWireResetReadRom(nullptr, OW_DEFAULT_PORT); },
        [&] { return OneWireMatchReadScratchpad(nullptr, pad.data(), OW_DEFAULT_PORT); },
        [&] { return OneWireMatchReadScratchpad(rom.data(), nullptr, OW_DEFAULT_PORT); },
        [&] { return OneWireReadPowerSupply(nullptr, &flag, OW_DEFAULT_PORT); },
        [&] { return OneWireReadPowerSupply(rom.data(), nullptr, OW_DEFAULT_PORT); },
        [] { return OneWireConversionDone(nullptr, OW_DEFAULT_PORT); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(OneWireLastError(), OW_ERR_ARGUMENT);
    }
    EXPECT_TRUE(line->sent().empty());
}

}  // namespace
}  // namespace zorvane::testing
