// The addressed operations over the simulated adapter with modelled DS18B20s sharing one wired-AND bus:
// what each sends, how many round trips it costs, and how a collision, a crowd or an empty bus shows.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/ds18b20.h"
#include "sim/scripted_device.h"
#include "tests/support/sim_fixture.h"

namespace zorvane::testing {
namespace {

using sim::RomCode;
using Scratchpad = sim::Ds18b20::Scratchpad;

// Fixture for a bus of modelled sensors. Its members are public because the case tables below
// reach them through an AddressedTest&, and each test body belongs to a class derived from this
// one, which may not touch protected members through a reference to the base.
class AddressedTest : public SimBusTest {
  public:
    using SimBusTest::line;

    // The test keeps a handle on the same object that sits on the bus, so it can still change the
    // temperature, power or timing after attaching and compare its scratchpad with what the link
    // read.
    std::shared_ptr<sim::Ds18b20> attachSensor(std::uint64_t serial) {
        auto d = std::make_shared<sim::Ds18b20>(sim::makeRom(serial));
        line->bus.attach(d);
        return d;
    }

    // A lone sensor whose `n`-th slot echo (counted from 1) is changed by `alter`.
    void alterEcho(int n, void (*alter)(sim::Echo&)) {
        // Brings its own sensor, so a case that calls this must not attach another or the codes
        // would collide.
        attachSensor(0x0000'00C0'FFEE);
        // Call it after open(): the count starts when the source is installed, and the slots of
        // the wake-up byte would otherwise use it up. In Read ROM slots 1 to 8 carry the command,
        // so n = 30 is the 22nd read slot, bit 5 of the code's third byte.
        line->echoSource = [this, n, alter, count = 0](std::uint8_t ch, std::uint32_t baud) mutable {
            auto echo = line->bus.transmit(ch, baud);
            // The speed is tested first so that the reset pulse, sent at another speed, doesn't
            // advance the count.
            if (baud == OW_DATA_SPEED && ++count == n) alter(echo);
            return echo;
        };
    }

    // Opening has round trips of its own; dropping them lets a test count only what its operation
    // costs.
    void open() {
        openDefault();
        line->clearRoundTrips();
    }
};

// An echo of 0xFF reads as a 1 and anything lower as a 0, so the two extremes swap the bit. The
// number of echoes stays as it was.
void flipBit(sim::Echo& e) {
    e.bytes[0] = e.bytes[0] == 0xFF ? 0x00 : 0xFF;
}
void loseEcho(sim::Echo& e) {
    e.count = 0;
}
// One slot then yields two equal echoes, so every later echo would be taken for the slot after its
// own if the link didn't notice the surplus.
void doubleEcho(sim::Echo& e) {
    e.push(e.bytes[0]);
}

// The characters a reset and one burst put on the line: the reset pulse, the written bytes' slots, then
// `readSlots` read slots.
std::vector<std::uint8_t> resetThenBurst(std::initializer_list<std::uint8_t> written, int readSlots) {
    // A read slot and a write-1 slot are the same character, 0xFF, so only the position tells them
    // apart. One command byte and 64 read slots make 1 + 8 + 64 = 73 characters.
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
    // One round trip is the reset, the other the whole burst of 72 slots. Splitting command and
    // answer into separate exchanges would raise the count.
    EXPECT_EQ(line->roundTrips(), 2u);
}

// Whatever the bus gives back, no code reaches the caller unless it names one device; the diagnosing
// form tells a code that came back whole and failed its CRC (a crowd, a bit lost to noise) from the rest,
// with the same status.
TEST_F(AddressedTest, ReadRomFailsWithoutALoneDeviceAndLeavesTheCodeAlone) {
    struct Case {
        const char* what;
        std::function<void(AddressedTest&)> arrange;
        std::int32_t status;
        // What the diagnosing form must store: 1 only where 64 sound bits came back and their CRC
        // was wrong, 0 for every other failure, even one before the bus.
        int badCode;
    };
    const Case cases[] = {
        {"no device", [](AddressedTest&) {}, OW_ERR_NO_RESPONSE, 0},
        {"two sensors: the AND of their codes",
         [](AddressedTest& t) {
             // A 0 from either sensor wins on the wire, so the serials 0x1234 and 0x4321 merge
             // into 0x0220. The CRC bytes merge the same way and no longer fit the merged code.
             t.attachSensor(0x0000'0000'1234);
             t.attachSensor(0x0000'0000'4321);
         },
         OW_ERR_EXCHANGE, 1},
        {"bus held low: an all-zero code passes the CRC",
         [](AddressedTest& t) { t.line->bus.faults().holdLow = true; }, OW_ERR_EXCHANGE, 0},
        {"a presence pulse and then nobody: 64 ones",
         [](AddressedTest& t) { t.line->bus.attach(std::make_shared<sim::ScriptedDevice>(true)); },
         OW_ERR_EXCHANGE, 0},
        {"a read bit flipped on the way", [](AddressedTest& t) { t.alterEcho(30, flipBit); }, OW_ERR_EXCHANGE,
         1},
        {"a lost echo", [](AddressedTest& t) { t.alterEcho(30, loseEcho); }, OW_ERR_EXCHANGE, 0},
        {"a doubled echo", [](AddressedTest& t) { t.alterEcho(30, doubleEcho); }, OW_ERR_EXCHANGE, 0},
        {"a collision during Read ROM itself", [](AddressedTest& t) { t.alterEcho(1, flipBit); },
         OW_ERR_EXCHANGE, 0},
        {"port closed", [](AddressedTest&) { OneWireClose(OW_DEFAULT_PORT); }, OW_ERR_NO_PORT, 0},
    };
    // Both forms run the whole table, since they must agree on the result, the status and the
    // untouched buffer.
    for (const bool diagnose : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (diagnose ? ", diagnosed" : ""));
            // Called by hand because one test body runs many cases: devices, faults and a closed
            // port from the previous case must not reach the next.
            SetUp();
            open();
            // The fault comes after a good open, so that it hits the operation under test and not
            // the opening.
            c.arrange(*this);
            RomCode rom;
            rom.fill(0xA5);
            const RomCode untouched = rom;
            // Neither 0 nor 1, so the check below also proves that the call stored a value, even
            // with the port closed.
            int badCode = 7;
            EXPECT_EQ(diagnose ? OneWireResetReadRomDiagnose(rom.data(), &badCode, OW_DEFAULT_PORT)
                               : OneWireResetReadRom(rom.data(), OW_DEFAULT_PORT),
                      0);
            EXPECT_EQ(OneWireLastError(), c.status);
            if (diagnose) {
                EXPECT_EQ(badCode, c.badCode);
            }
            EXPECT_EQ(rom, untouched);
            // An echo left behind, such as the second one of a doubled pair, would be taken for
            // the answer to the next operation's first slot.
            EXPECT_EQ(line->arrived(), 0u) << "the queue is left empty";
        }
    }
}

// Asking for the diagnosis must cost nothing on the bus: the same characters and the same two
// round trips as the plain form.
TEST_F(AddressedTest, DiagnosedReadRomOfALoneSensorGivesItsCodeInTheSameRoundTrips) {
    auto sensor = attachSensor(0x0000'00C0'FFEE);
    open();
    RomCode rom{};
    int badCode = 7;
    ASSERT_EQ(OneWireResetReadRomDiagnose(rom.data(), &badCode, OW_DEFAULT_PORT), 1);
    EXPECT_EQ(badCode, 0);
    EXPECT_EQ(rom, sensor->rom());
    EXPECT_EQ(line->sent(), resetThenBurst({OW_CMD_READ_ROM}, 64));
    EXPECT_EQ(line->roundTrips(), 2u);
}

TEST_F(AddressedTest, MatchReadScratchpadReadsEachSensorByItsCodeInTwoRoundTrips) {
    const double temperatures[] = {21.5, -10.125, 85.0625};
    std::vector<std::shared_ptr<sim::Ds18b20>> sensors;
    for (int i = 0; i < 3; ++i) {
        // The serials differ only in their lowest bits, so a sensor that mismatched late in the
        // code would still spoil the answer.
        sensors.push_back(attachSensor(0x0000'0000'1000u + static_cast<unsigned>(i)));
        sensors.back()->setTemperature(temperatures[i]);
    }
    open();
    ASSERT_EQ(OneWireConvertAll(OW_DEFAULT_PORT), 1);
    // Moves the virtual clock past 750 ms, the longest a 12-bit conversion takes on a DS18B20;
    // before that the scratchpads would hold old temperatures.
    platform::sim::advanceNs(750'000'000);
    for (const auto& sensor : sensors) {
        line->clearSent();
        line->clearRoundTrips();
        Scratchpad pad{};
        const RomCode& rom = sensor->rom();
        ASSERT_EQ(OneWireMatchReadScratchpad(rom.data(), pad.data(), OW_DEFAULT_PORT), 1);
        EXPECT_EQ(OneWireLastError(), OW_OK);
        EXPECT_EQ(pad, sensor->scratchpad());
        // Ten written bytes (Match ROM, eight of the code, the read command) make 80 slots, and
        // the nine scratchpad bytes 72 more, all in a single burst after the reset.
        EXPECT_EQ(line->sent(), resetThenBurst({OW_CMD_MATCH_ROM, rom[0], rom[1], rom[2], rom[3], rom[4],
                                                rom[5], rom[6], rom[7], OW_CMD_READ_SCRATCHPAD},
                                               72));
        EXPECT_EQ(line->roundTrips(), 2u);
    }
}

// A device that holds the line low in one of our write-1 slots: the bytes did not reach the bus as sent,
// whichever part of the burst it hits, so nothing read after them can be trusted.
TEST_F(AddressedTest, ACollisionDuringTheWrittenPartFailsWithExchangeErrorAndNoData) {
    struct Case {
        const char* what;
        int oneSlotsBefore;  // write-1 slots left alone before the one pulled low
    };
    // Match ROM 0x55 has four 1 bits, the test code 28 ... has more: slot 4 is in Match ROM, 6 in the
    // family code, 20 deep in the code.
    const Case cases[] = {{"in Match ROM", 0}, {"in the family code", 5}, {"in the serial", 19}};
    for (const auto& c : cases) {
        SetUp();
        auto sensor = attachSensor(0x0000'00C0'FFEE);
        auto rogue = attachDevice();
        open();  // the wake-up byte at open is read slots the rogue would answer
        // The answers are queued in slot order. With 5 slots left alone, the four 1 bits of 0x55
        // and the first of the two in 0x28 pass, and the rogue pulls down the second one.
        for (int i = 0; i < c.oneSlotsBefore; ++i) rogue->answer({1});
        rogue->answer({0});
        Scratchpad pad;
        pad.fill(0xA5);
        const Scratchpad untouched = pad;
        EXPECT_EQ(OneWireMatchReadScratchpad(sensor->rom().data(), pad.data(), OW_DEFAULT_PORT), 0) << c.what;
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE) << c.what;
        EXPECT_EQ(pad, untouched) << c.what;

        // The same collision against the power query, on a fresh bus because the rogue's script is
        // used up. The sensor is parasite-powered, so a link that ignored the collision could
        // still store a plausible answer; the 7 must survive.
        SetUp();
        sensor = attachSensor(0x0000'00C0'FFEE);
        sensor->setParasitePower(true);
        rogue = attachDevice();
        open();
        for (int i = 0; i < c.oneSlotsBefore; ++i) rogue->answer({1});
        rogue->answer({0});
        int parasite = 7;
        EXPECT_EQ(OneWireReadPowerSupply(sensor->rom().data(), &parasite, OW_DEFAULT_PORT), 0) << c.what;
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE) << c.what;
        EXPECT_EQ(parasite, 7) << c.what;
    }
}

TEST_F(AddressedTest, ReadPowerSupplyTellsTheParasitePoweredSensorFromTheOther) {
    auto external = attachSensor(0x0000'0000'0101);
    auto parasitic = attachSensor(0x0000'0000'0202);
    parasitic->setParasitePower(true);
    open();
    // Both sensors stay on the bus for both queries, so each answer also shows that the other one
    // kept quiet.
    for (const auto& [sensor, expected] : {std::pair{external, 0}, std::pair{parasitic, 1}}) {
        line->clearRoundTrips();
        int parasite = -1;
        ASSERT_EQ(OneWireReadPowerSupply(sensor->rom().data(), &parasite, OW_DEFAULT_PORT), 1);
        EXPECT_EQ(parasite, expected);
        EXPECT_EQ(line->roundTrips(), 2u);
    }
    const RomCode rom = parasitic->rom();
    line->clearSent();
    int parasite = -1;
    ASSERT_EQ(OneWireReadPowerSupply(rom.data(), &parasite, OW_DEFAULT_PORT), 1);
    // The answer is a single read slot, and its sense is inverted: a parasite-powered sensor pulls
    // the slot low, which the link reports as 1.
    EXPECT_EQ(line->sent(), resetThenBurst({OW_CMD_MATCH_ROM, rom[0], rom[1], rom[2], rom[3], rom[4], rom[5],
                                            rom[6], rom[7], OW_CMD_READ_POWER_SUPPLY},
                                           1));
}

// Parasite-powered devices hold every slot after Read Power Supply low: one of them is enough to make the
// bus one whose conversions cannot be polled, and a slot the line flipped makes no answer at all.
TEST_F(AddressedTest, ReadPowerSupplyAllTellsABusWithAParasitePoweredDeviceAndRefusesSlotsThatDisagree) {
    const struct {
        const char* what;
        std::vector<bool> parasitic;
        int parasite;
    } buses[] = {
        {"one externally powered", {false}, 0},
        {"two externally powered", {false, false}, 0},
        {"one parasite-powered", {true}, 1},
        {"one of each", {false, true}, 1},
    };
    for (const auto& bus : buses) {
        SCOPED_TRACE(bus.what);
        SetUp();
        for (std::size_t i = 0; i < bus.parasitic.size(); ++i)
            attachSensor(0x0101 * (i + 1))->setParasitePower(bus.parasitic[i]);
        open();
        line->clearSent();
        int parasite = -1;
        ASSERT_EQ(OneWireReadPowerSupplyAll(&parasite, OW_DEFAULT_PORT), 1);
        EXPECT_EQ(OneWireLastError(), OW_OK);
        EXPECT_EQ(parasite, bus.parasite);
        EXPECT_EQ(line->sent(), resetThenBurst({OW_CMD_SKIP_ROM, OW_CMD_READ_POWER_SUPPLY}, 8));
        EXPECT_EQ(line->roundTrips(), 2u);
    }

    const LineFault faults[] = {
        // The third of the eight answer slots, after the sixteen of the two command bytes.
        {"an answer slot flipped", [this](platform::sim::SimLine&) { alterEcho(19, flipBit); },
         OW_ERR_EXCHANGE},
        {"a command slot flipped", [this](platform::sim::SimLine&) { alterEcho(3, flipBit); },
         OW_ERR_EXCHANGE},
        {"port closed", [](platform::sim::SimLine&) { OneWireClose(OW_DEFAULT_PORT); }, OW_ERR_NO_PORT},
        {"nobody on the bus", [](platform::sim::SimLine& l) { l.bus.detachAll(); }, OW_ERR_NO_RESPONSE},
    };
    for (const bool parasitic : {false, true}) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(fault.what) + (parasitic ? ", parasite-powered" : ", external power"));
            SetUp();
            attachSensor(0x0303)->setParasitePower(parasitic);
            open();
            fault.apply(*line);
            int parasite = 7;
            EXPECT_EQ(OneWireReadPowerSupplyAll(&parasite, OW_DEFAULT_PORT), 0);
            EXPECT_EQ(OneWireLastError(), fault.status);
            EXPECT_EQ(parasite, 7);
        }
    }
    EXPECT_EQ(OneWireReadPowerSupplyAll(nullptr, OW_DEFAULT_PORT), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_ARGUMENT);
}

// The caller polls with its own bound: while the slowest sensor converts every poll is a successful
// "not yet" of one round trip, and the answer turns to done only when the last one has finished.
TEST_F(AddressedTest, ConversionDoneWaitsForTheSlowestSensorAndAnUnfinishedOneStaysNotDone) {
    auto quick = attachSensor(0x0000'0000'0001);
    auto slow = attachSensor(0x0000'0000'0002);
    // The times lie on either side of the 500 ms bound used below: the quick sensor finishes well
    // inside it, the slow one can't.
    quick->setConversionNs12Bits(30'000'000);
    slow->setConversionNs12Bits(650'000'000);
    open();
    line->clearSent();
    ASSERT_EQ(OneWireConvertAll(OW_DEFAULT_PORT), 1);
    EXPECT_EQ(line->sent(), resetThenBurst({OW_CMD_SKIP_ROM, OW_CMD_CONVERT_T}, 0));
    EXPECT_EQ(line->roundTrips(), 2u);
    EXPECT_TRUE(quick->converting());
    EXPECT_TRUE(slow->converting());

    // Taken after the conversion has started, so time measured from here never overstates how long
    // the sensors have been converting.
    const auto start = platform::sim::nowNs();
    constexpr std::uint64_t kBoundNs = 500'000'000;
    int polls = 0;
    int done = -1;
    line->clearRoundTrips();
    // The bound is the test's own, as each call polls only once. Every pass adds at least 10 ms of
    // virtual time, so there are at most 50 polls.
    while (platform::sim::nowNs() - start < kBoundNs) {
        ASSERT_EQ(OneWireConversionDone(&done, OW_DEFAULT_PORT), 1);
        EXPECT_EQ(OneWireLastError(), OW_OK);
        ++polls;
        if (done) break;
        platform::sim::advanceNs(10'000'000);
    }
    EXPECT_EQ(done, 0) << "not finished within the bound";
    // The quick sensor has finished, yet the bus still says "not yet": the slow one holds the read
    // slot low, and one low device is enough.
    EXPECT_FALSE(quick->converting());
    EXPECT_TRUE(slow->converting());
    EXPECT_EQ(line->roundTrips(), static_cast<std::uint64_t>(polls)) << "one round trip per poll";

    // At least 500 ms have passed since `start`; 150 more make 650, exactly what the slow sensor
    // needs.
    platform::sim::advanceNs(150'000'000);
    ASSERT_EQ(OneWireConversionDone(&done, OW_DEFAULT_PORT), 1);
    EXPECT_EQ(done, 1);
}

TEST_F(AddressedTest, ConvertAllAndConversionDonePassOnTheFailingStep) {
    const LineFault cases[] = {
        {"no echo", [](platform::sim::SimLine& l) { l.bus.faults().silent = true; }, OW_ERR_EXCHANGE},
        {"the port takes no bytes", [](platform::sim::SimLine& l) { l.writeLimit = 0; }, OW_ERR_EXCHANGE},
        {"port closed", [](platform::sim::SimLine&) { OneWireClose(OW_DEFAULT_PORT); }, OW_ERR_NO_PORT},
    };
    for (const auto& c : cases) {
        SetUp();
        attachSensor(1);
        open();
        c.apply(*line);
        // A value the call never stores on success, so finding it again shows that a failed poll
        // gave no answer.
        int done = -1;
        EXPECT_EQ(OneWireConversionDone(&done, OW_DEFAULT_PORT), 0) << c.what;
        EXPECT_EQ(OneWireLastError(), c.status) << c.what;
        EXPECT_EQ(done, -1) << c.what;
        EXPECT_EQ(OneWireConvertAll(OW_DEFAULT_PORT), 0) << c.what;
        EXPECT_EQ(OneWireLastError(), c.status) << c.what;
    }
    // An empty bus is tried apart from the table because here the reset itself ends the operation:
    // Skip ROM and Convert T must not follow it.
    SetUp();
    open();
    EXPECT_EQ(OneWireConvertAll(OW_DEFAULT_PORT), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_RESPONSE);
    EXPECT_EQ(line->sent(), std::vector<std::uint8_t>{0xF0}) << "nothing follows a reset without presence";
}

TEST_F(AddressedTest, MissingBuffersAreRefusedBeforeTheBus) {
    attachSensor(1);
    open();
    const RomCode rom = sim::makeRom(1);
    Scratchpad pad{};
    int flag = 0;
    // Each call has one null pointer and is otherwise valid, so a refusal can only come from that
    // pointer.
    const std::function<int()> calls[] = {
        [] { return OneWireResetReadRom(nullptr, OW_DEFAULT_PORT); },
        [&] { return OneWireResetReadRomDiagnose(nullptr, &flag, OW_DEFAULT_PORT); },
        [] {
            std::uint8_t code[8] = {};
            return OneWireResetReadRomDiagnose(code, nullptr, OW_DEFAULT_PORT);
        },
        [&] { return OneWireMatchReadScratchpad(nullptr, pad.data(), OW_DEFAULT_PORT); },
        [&] { return OneWireMatchReadScratchpad(rom.data(), nullptr, OW_DEFAULT_PORT); },
        [&] { return OneWireReadPowerSupply(nullptr, &flag, OW_DEFAULT_PORT); },
        [&] { return OneWireReadPowerSupply(rom.data(), nullptr, OW_DEFAULT_PORT); },
        [] { return OneWireConversionDone(nullptr, OW_DEFAULT_PORT); },
        [] { return OneWireMatchWriteScratchpad(nullptr, 1, 2, 0x7F, OW_DEFAULT_PORT); },
        [] { return OneWireMatchCopyScratchpad(nullptr, OW_DEFAULT_PORT); },
        [] { return OneWireMatchRecallEeprom(nullptr, OW_DEFAULT_PORT); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(OneWireLastError(), OW_ERR_ARGUMENT);
    }
    // Checked once after all the calls: a single character sent by any of them would show here.
    EXPECT_TRUE(line->sent().empty());
}

// The reset, Match ROM and the code, then `tail`, then `readSlots` read slots.

std::vector<std::uint8_t> addressedBurst(const RomCode& rom, std::vector<std::uint8_t> tail, int readSlots) {
    std::vector<std::uint8_t> bytes{OW_CMD_MATCH_ROM};
    bytes.insert(bytes.end(), rom.begin(), rom.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    std::vector<std::uint8_t> chars{0xF0};
    // The lowest bit goes first, one character for each bit: 0x28 becomes three 0x00, then 0xFF,
    // 0x00, 0xFF and two more 0x00.
    for (auto b : bytes)
        for (int k = 0; k < 8; ++k) chars.push_back(((b >> k) & 1) ? 0xFF : 0x00);
    chars.insert(chars.end(), static_cast<std::size_t>(readSlots), 0xFF);
    return chars;
}

// Write Scratchpad reaches the addressed sensor alone, in one reset and one burst; Copy puts the settings
// in its EEPROM (which a power cycle keeps and Recall brings back), Recall undoes a later write.
TEST_F(AddressedTest, SettingsGoToTheAddressedSensorAndSurviveAPowerCycleOnlyOnceCopied) {
    auto target = attachSensor(0x0000'0000'0A01);
    auto other = attachSensor(0x0000'0000'0A02);
    open();
    const RomCode rom = target->rom();
    const Scratchpad otherBefore = other->scratchpad();

    line->clearSent();
    // TH is 30 and TL is 0xF6, which is -10 in two's complement. Bits 5 and 6 of the configuration
    // byte choose the resolution: 0x3F has 01 there, for 10 bits, where 0x7F has 11, for 12 bits.
    ASSERT_EQ(OneWireMatchWriteScratchpad(rom.data(), 30, 0xF6, 0x3F, OW_DEFAULT_PORT), 1);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(line->sent(), addressedBurst(rom, {OW_CMD_WRITE_SCRATCHPAD, 30, 0xF6, 0x3F}, 0));
    EXPECT_EQ(line->roundTrips(), 2u);
    EXPECT_EQ(target->scratchpad()[2], 30);
    EXPECT_EQ(target->scratchpad()[3], 0xF6);
    EXPECT_EQ(target->resolutionBits(), 10);
    EXPECT_EQ(other->scratchpad(), otherBefore);

    line->clearSent();
    // An ASSERT inside the lambda leaves only the lambda, so after a failed copy the test still
    // goes on to the checks below.
    const double copyMs =
        elapsedMs([&] { ASSERT_EQ(OneWireMatchCopyScratchpad(rom.data(), OW_DEFAULT_PORT), 1); });
    EXPECT_GE(copyMs, 10.0) << "the EEPROM write takes 10 ms";
    EXPECT_LT(copyMs, 40.0);
    const auto sent = line->sent();
    const auto head = addressedBurst(rom, {OW_CMD_COPY_SCRATCHPAD}, 0);
    // Stops the test if no poll followed the burst; the comparison and the iterator arithmetic
    // below need `sent` to be at least as long as `head`.
    ASSERT_GT(sent.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), sent.begin()));
    // How many polls fit depends on the timing, so only their kind is checked, not their number.
    EXPECT_TRUE(std::all_of(sent.begin() + static_cast<long>(head.size()), sent.end(), [](std::uint8_t c) {
        return c == 0xFF;
    })) << "then read slots only";
    EXPECT_EQ(target->eeprom(), (std::array<std::uint8_t, 3>{30, 0xF6, 0x3F}));

    // Changes the scratchpad alone while the EEPROM keeps 30, 0xF6 and 0x3F, which gives the
    // recall something to undo.
    ASSERT_EQ(OneWireMatchWriteScratchpad(rom.data(), 99, 98, 0x7F, OW_DEFAULT_PORT), 1);
    line->clearSent();
    ASSERT_EQ(OneWireMatchRecallEeprom(rom.data(), OW_DEFAULT_PORT), 1);
    EXPECT_EQ(line->sent(), addressedBurst(rom, {OW_CMD_RECALL_EEPROM}, 1)) << "done at the first slot";
    EXPECT_EQ(target->scratchpad()[2], 30);
    EXPECT_EQ(target->resolutionBits(), 10);

    // The other sensor gets a setting that is never copied, as the contrast to the target when
    // both lose power.
    ASSERT_EQ(OneWireMatchWriteScratchpad(other->rom().data(), 50, 40, 0x5F, OW_DEFAULT_PORT), 1);
    target->powerGlitch();
    other->powerGlitch();
    EXPECT_EQ(target->scratchpad()[2], 30) << "copied: kept";
    EXPECT_EQ(other->scratchpad()[2], sim::Ds18b20::kDefaultTh) << "only written: lost";
}

// A device that holds every slot low after the burst: neither the copy nor the recall waits for ever.
class StuckBusy : public sim::Device {
  public:
    explicit StuckBusy(int freeSlots) : freeSlots_(freeSlots) {}
    // Answers with a presence pulse and starts the count again, so slots used while opening the
    // port don't shorten the free stretch of the burst.
    bool onReset() override {
        slots_ = 0;
        return true;
    }
    // The increment stands first so that every slot counts, 0 bits included. With 80 free slots
    // the 81st is the first pulled low; a slot in which the master sends 0 is low already and
    // needs no help.
    bool onSlot(bool masterBit) override { return ++slots_ > freeSlots_ && masterBit; }

  private:
    int freeSlots_;
    int slots_ = 0;
};

TEST_F(AddressedTest, CopyAndRecallThatNeverFinishFailWithinTheirBounds) {
    struct Case {
        const char* what;
        std::function<int(const RomCode&)> call;
        // The longest wait the operation allows itself: for the copy 10 ms of writing and 20 ms of
        // polling, for the recall 10 ms of polling.
        double boundMs;
    };
    const Case cases[] = {
        {"copy", [](const RomCode& r) { return OneWireMatchCopyScratchpad(r.data(), OW_DEFAULT_PORT); },
         10 + 20},
        {"recall", [](const RomCode& r) { return OneWireMatchRecallEeprom(r.data(), OW_DEFAULT_PORT); }, 10},
    };
    for (const auto& c : cases) {
        SetUp();
        // Ten bytes of eight slots each pass unharmed, so the failure comes from the polling and
        // not from a collision in the burst.
        line->bus.attach(std::make_shared<StuckBusy>(80));  // Match ROM, the code and the command
        open();
        const RomCode rom = sim::makeRom(7);
        int result = -1;
        const double ms = elapsedMs([&] { result = c.call(rom); });
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE) << c.what;
        // The lower limit shows that the link used its whole wait instead of giving up early: at
        // least 29 ms for the copy and 9 ms for the recall.
        EXPECT_GE(ms, c.boundMs - 1) << c.what << ": the 1 ms clock";
        EXPECT_LT(ms, c.boundMs + 40) << c.what;
        EXPECT_EQ(line->arrived(), 0u) << c.what;
    }
}

TEST_F(AddressedTest, SettingsOperationsPassOnTheFailingStep) {
    const LineFault cases[] = {
        {"no device", [](platform::sim::SimLine& l) { l.bus.detachAll(); }, OW_ERR_NO_RESPONSE},
        {"no echo", [](platform::sim::SimLine& l) { l.bus.faults().silent = true; }, OW_ERR_EXCHANGE},
        {"bus held low", [](platform::sim::SimLine& l) { l.bus.faults().holdLow = true; }, OW_ERR_EXCHANGE},
        {"port closed", [](platform::sim::SimLine&) { OneWireClose(OW_DEFAULT_PORT); }, OW_ERR_NO_PORT},
    };
    const std::function<int(const RomCode&)> calls[] = {
        [](const RomCode& r) { return OneWireMatchWriteScratchpad(r.data(), 1, 2, 0x7F, OW_DEFAULT_PORT); },
        [](const RomCode& r) { return OneWireMatchCopyScratchpad(r.data(), OW_DEFAULT_PORT); },
        [](const RomCode& r) { return OneWireMatchRecallEeprom(r.data(), OW_DEFAULT_PORT); },
    };
    for (const auto& c : cases) {
        for (const auto& call : calls) {
            // A fresh bus for each pairing of fault and operation, twelve in all, because a fault
            // or a closed port would outlast the call.
            SetUp();
            auto sensor = attachSensor(3);
            open();
            c.apply(*line);
            EXPECT_EQ(call(sensor->rom()), 0) << c.what;
            EXPECT_EQ(OneWireLastError(), c.status) << c.what;
            EXPECT_EQ(sensor->eeprom(),
                      (std::array<std::uint8_t, 3>{sim::Ds18b20::kDefaultTh, sim::Ds18b20::kDefaultTl,
                                                   sim::Ds18b20::kDefaultConfig}))
                << c.what;
        }
    }
}

// Alarm Search finds only the sensors whose last conversion left the alarm flag set.
TEST_F(AddressedTest, AlarmSearchFindsOnlyTheSensorsInAlarm) {
    struct Probe {
        std::uint64_t serial;
        double celsius;
        // Stated by hand, not computed from the limits. The fraction is dropped before comparing:
        // 10.9375 counts as 10 and is in alarm, while 29.9375 counts as 29 and is not.
        bool inAlarm;
    };
    // Limits TH 30, TL 10: whole degrees at or above TH, or at or below TL, are an alarm.
    const Probe probes[] = {{0x11, 20.0, false},    {0x12, 30.0, true},    {0x13, 31.5, true},
                            {0x14, 10.0, true},     {0x15, 10.9375, true}, {0x16, 11.0, false},
                            {0x17, 29.9375, false}, {0x18, -5.0, true}};
    std::vector<std::shared_ptr<sim::Ds18b20>> sensors;
    for (const auto& p : probes) {
        sensors.push_back(attachSensor(p.serial));
        sensors.back()->setTemperature(p.celsius);
    }
    open();
    // The limits go only to the scratchpad, which is enough here since no sensor loses power. They
    // must be in place before the conversion, which sets the alarm flag.
    for (const auto& s : sensors)
        ASSERT_EQ(OneWireMatchWriteScratchpad(s->rom().data(), 30, 10, 0x7F, OW_DEFAULT_PORT), 1);
    OneWireSearchState state{};
    std::uint8_t found[8];
    EXPECT_EQ(OneWireSearchBurst(found, &state, OneWireResolvePort(OW_DEFAULT_PORT), OW_CMD_ALARM_SEARCH), 0)
        << "no conversion yet: nobody in alarm";
    ASSERT_EQ(OneWireConvertAll(OW_DEFAULT_PORT), 1);
    platform::sim::advanceNs(750'000'000);

    std::vector<RomCode> inAlarm;
    state = {};
    // Each pass yields one code and moves `state` to the next branch, so it must be kept between
    // passes. The ASSERT also ends the loop when a pass fails, as `allFound` might then never turn
    // true.
    while (!state.allFound) {
        const std::int32_t id = OneWireResolvePort(OW_DEFAULT_PORT);
        ASSERT_EQ(OneWireSearchBurst(found, &state, id, OW_CMD_ALARM_SEARCH), 1);
        RomCode rom{};
        std::memcpy(rom.data(), found, 8);
        inAlarm.push_back(rom);
    }
    std::vector<RomCode> expected;
    // Sensors were attached in the order of the probes, so one index serves both lists.
    for (std::size_t i = 0; i < sensors.size(); ++i)
        if (probes[i].inAlarm) expected.push_back(sensors[i]->rom());
    // The search returns codes in the order of its branches, not of attachment, so both lists are
    // sorted. They stay lists, so a sensor found twice would fail the comparison.
    std::sort(inAlarm.begin(), inAlarm.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(inAlarm, expected);
}

}  // namespace
}  // namespace zorvane::testing
