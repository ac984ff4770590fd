// The thermometer model against the datasheet's facts, driven straight through the bus (no link, no
// serial line), so that a fault in the link cannot hide one in the model or the other way round.
#include "sim/ds18b20.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "sim/bus.h"
#include "sim/rom_code.h"
#include "tests/support/bus_master.h"
#include "tests/support/datasheet_table.h"

namespace zorvane::sim {
namespace {

using testing::Master;

// Each test attaches simulated thermometers to a bus, changes them directly through the returned
// pointer and reads the effect back through the master's slots, so what was set on one side is
// checked on the other. Every exchange has the same order: a reset with a ROM command, then a
// function command, then read slots or a wait. Simulated time moves through bus.elapse; the timing
// checks to the nanosecond rely on slots taking none of it. The fixture is built anew for each
// test, so a test starts with an empty bus and devices in their power-on state.
class Ds18b20Test : public ::testing::Test {
  protected:
    // The bus has to share ownership of the device, because some tests drop the returned pointer
    // and go on talking to it.
    std::shared_ptr<Ds18b20> attach(std::uint64_t serial) {
        auto d = std::make_shared<Ds18b20>(makeRom(serial));
        bus.attach(d);
        return d;
    }
    // Convert T on the addressed device(s) and let the longest conversion pass.
    void convert() {
        // A failed ASSERT here leaves only this helper; the calling test carries on and may then
        // report follow-up failures.
        ASSERT_TRUE(master.skipRom());
        master.writeByte(Ds18b20::kConvertT);
        // 750 ms is the 12-bit time, so it covers the shorter resolutions as well.
        bus.elapse(750'000'000);
    }
    // Changes the scratchpad only; the values survive a power loss only after a Copy Scratchpad.
    // The device takes the three bytes by position: TH, TL, configuration.
    void writeScratchpad(std::uint8_t th, std::uint8_t tl, std::uint8_t config) {
        ASSERT_TRUE(master.skipRom());
        master.writeByte(Ds18b20::kWriteScratchpad);
        for (auto b : {th, tl, config}) master.writeByte(b);
    }

    // Must stay declared before the master, which is built from it: members are initialised in
    // declaration order.
    Bus bus;
    Master master{bus};
};

// The count is in 1/16 °C, low byte first. The bytes are promoted to int, so the cast is what
// restores the sign: 0x5E, 0xFF gives 65374 and then -162, which is -10.125 °C.
std::int16_t temperatureOf(const Ds18b20::Scratchpad& pad) {
    return static_cast<std::int16_t>(pad[0] | pad[1] << 8);
}

TEST(RomCodeTest, MakeRomPutsFamilySerialLsbFirstAndCrc) {
    const RomCode rom = makeRom(0x0044'3322'11FF);
    EXPECT_EQ(rom, (RomCode{0x28, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x00, 0x14}));
    EXPECT_TRUE(romCrcValid(rom));
    // The datasheet's worked example: family 0x02, serial 0x00000001B81C, on the bus 02 1C B8 01 00 00 00 A2.
    EXPECT_EQ(makeRom(0x0000'0001'B81C, 0x02), (RomCode{0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2}));
}

TEST(RomCodeTest, ParseRomTakesExactlySixteenHexDigits) {
    RomCode rom{};
    ASSERT_TRUE(parseRom("28FF112233440014", rom));
    EXPECT_EQ(rom, (RomCode{0x28, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x00, 0x14}));
    EXPECT_TRUE(romCrcValid(rom));
    EXPECT_EQ(formatRom(rom), "28FF112233440014");

    ASSERT_TRUE(parseRom("28ff112233440015", rom)) << "lower case is fine; the CRC is checked apart";
    EXPECT_FALSE(romCrcValid(rom));

    // Keeps the last good code, to show that a failed parse leaves the caller's value untouched.
    const RomCode before = rom;
    // Too short, too long, a non-hex digit, a space and a prefix. The strings ending in G and
    // starting with 0x have exactly sixteen characters, so checking the length alone would accept
    // them.
    for (const char* bad : {"", "28FF11223344001", "28FF1122334400140", "28FF11223344001G",
                            "28 FF112233440014", "0x28FF1122334400"}) {
        EXPECT_FALSE(parseRom(bad, rom)) << '"' << bad << '"';
        EXPECT_EQ(rom, before) << '"' << bad << '"';
    }
}

TEST_F(Ds18b20Test, PowerOnScratchpadReads85DegreesWithDefaultsAndValidCrc) {
    attach(1);
    ASSERT_TRUE(master.skipRom());
    const auto pad = master.readScratchpad();
    // 0x0550 is 1360 sixteenths, that is 85 °C; the last byte is the CRC of the eight before it.
    EXPECT_EQ(pad, (Ds18b20::Scratchpad{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}));
}

TEST_F(Ds18b20Test, NoPresenceWithoutDeviceOrWhenUnplugged) {
    EXPECT_FALSE(master.reset());
    auto d = attach(1);
    EXPECT_TRUE(master.reset());
    d->unplug();
    EXPECT_FALSE(master.reset());
    // Set while unplugged and never converted: 20 °C would read 0x0140, so 0x0550 below can only
    // be the power-on value.
    d->setTemperature(20);
    d->plugIn();
    ASSERT_TRUE(master.skipRom());
    EXPECT_EQ(temperatureOf(master.readScratchpad()), 0x0550) << "plugging in again powers it up afresh";
}

TEST_F(Ds18b20Test, ConvertGivesTheDatasheetTemperatureTable) {
    struct Case {
        double celsius;
        std::uint16_t raw;
    };
    std::vector<Case> cases;
    for (const auto& row : testing::kDatasheetTable) cases.push_back({row.celsius, row.raw});
    // Beyond the sensor's range it gives the end of the range.
    cases.insert(cases.end(), {{200, 0x07D0}, {-80, 0xFC90}});
    auto d = attach(1);
    for (const auto& c : cases) {
        d->setTemperature(c.celsius);
        convert();
        ASSERT_TRUE(master.skipRom());
        const auto pad = master.readScratchpad();
        // Compared as bit patterns, as the table holds them: -80 is limited to -55 °C, which is
        // -880 sixteenths or 0xFC90.
        EXPECT_EQ(static_cast<std::uint16_t>(temperatureOf(pad)), c.raw) << c.celsius << " °C";
        // A CRC run over the data and its own CRC byte ends at 0 when they agree.
        EXPECT_EQ(crc8(pad.data(), 9), 0) << c.celsius << " °C";
    }
}

TEST_F(Ds18b20Test, ConversionTimeAndRoundingFollowTheResolution) {
    struct Case {
        std::uint8_t config;
        int bits;
        std::uint64_t ns;
        std::uint16_t raw;  // 25.0625 °C rounded to steps of 1/2, 1/4, 1/8 or 1/16 °C
    };
    // 25.0625 °C is 401 sixteenths. Steps of 8 and of 4 both give 400 (0x0190); steps of 2 put it
    // exactly halfway and it goes up to 402 (0x0192), where cutting off bits would give 400; steps
    // of 1 keep 401.
    const Case cases[] = {{0x1F, 9, 93'750'000, 0x0190},
                          {0x3F, 10, 187'500'000, 0x0190},
                          {0x5F, 11, 375'000'000, 0x0192},
                          {0x7F, 12, 750'000'000, 0x0191}};
    auto d = attach(1);
    d->setTemperature(25.0625);
    for (const auto& c : cases) {
        writeScratchpad(0x4B, 0x46, c.config);
        EXPECT_EQ(d->resolutionBits(), c.bits);
        ASSERT_TRUE(master.skipRom());
        master.writeByte(Ds18b20::kConvertT);
        EXPECT_TRUE(d->converting());
        EXPECT_FALSE(master.slot(true)) << "busy: read slots give 0";
        bus.elapse(c.ns - 1);
        EXPECT_FALSE(master.slot(true)) << c.bits << " bits, 1 ns before the end";
        bus.elapse(1);
        EXPECT_TRUE(master.slot(true)) << c.bits << " bits, done";
        EXPECT_FALSE(d->converting());
        ASSERT_TRUE(master.skipRom());
        EXPECT_EQ(static_cast<std::uint16_t>(temperatureOf(master.readScratchpad())), c.raw)
            << c.bits << " bits";
    }
}

// Byte 6 counts what is left of the last degree: 0x10 - (LSB & 0x0F) on a genuine part, 0x0C from power-on
// and for ever on the clones that keep it fixed.
TEST_F(Ds18b20Test, ByteSixFollowsTheGenuineRuleAfterAConversionUnlessFixed) {
    struct Case {
        std::int16_t raw;
        std::uint8_t genuine;
    };
    // For example -0x00A2 is stored as 0xFF5E, whose low four bits are 0xE, and 0x10 - 0xE is
    // 0x02. A measured 85.0 °C (0x0550) gives 0x10, which tells it from the power-on value with
    // its 0x0C.
    const Case cases[] = {{0x0550, 0x10}, {0x0191, 0x0F}, {0x00F2, 0x0E},  {0x000C, 0x04},
                          {0x000F, 0x01}, {0x0000, 0x10}, {-0x00A2, 0x02}, {0x07D0, 0x10}};
    for (bool fixed : {false, true}) {
        auto d = attach(1);
        d->setFixedByte6(fixed);
        ASSERT_TRUE(master.skipRom());
        EXPECT_EQ(master.readScratchpad()[6], 0x0C) << "power-on";
        for (const auto& c : cases) {
            d->setRawTemperature(c.raw);
            convert();
            ASSERT_TRUE(master.skipRom());
            const auto pad = master.readScratchpad();
            EXPECT_EQ(temperatureOf(pad), c.raw);
            EXPECT_EQ(pad[6], fixed ? 0x0C : c.genuine)
                << std::hex << c.raw << (fixed ? " fixed" : " genuine");
            EXPECT_EQ(pad[7], 0x10);
            EXPECT_EQ(crc8(pad.data(), 9), 0);
        }
        // The next pass attaches a device with the same code; were the old one still there, both
        // would answer Skip ROM and their bits would merge.
        bus.detachAll();
    }
}

TEST_F(Ds18b20Test, PartThatIgnoresConvertKeepsThePowerOnScratchpad) {
    auto d = attach(1);
    d->setIgnoresConvert(true);
    d->setTemperature(20);
    ASSERT_TRUE(master.skipRom());
    const auto powerOn = master.readScratchpad();
    ASSERT_TRUE(master.skipRom());
    master.writeByte(Ds18b20::kConvertT);
    EXPECT_FALSE(d->converting());
    EXPECT_TRUE(master.slot(true)) << "nothing to wait for";
    bus.elapse(750'000'000);
    ASSERT_TRUE(master.skipRom());
    EXPECT_EQ(master.readScratchpad(), powerOn);

    d->setIgnoresConvert(false);
    convert();
    ASSERT_TRUE(master.skipRom());
    // The 20 °C set before the ignored command is measured now: 20 x 16 = 320 = 0x0140.
    EXPECT_EQ(temperatureOf(master.readScratchpad()), 0x0140);
}

TEST_F(Ds18b20Test, ConversionTimeCanBeSetForFasterClones) {
    auto d = attach(1);
    d->setConversionNs12Bits(30'000'000);
    EXPECT_EQ(d->conversionNs(), 30'000'000u);
    writeScratchpad(0x4B, 0x46, 0x1F);
    // 0x1F selects 9 bits, three fewer than 12, so 30 ms is divided by 8.
    EXPECT_EQ(d->conversionNs(), 3'750'000u) << "halved for each bit less, as on the genuine part";
    ASSERT_TRUE(master.skipRom());
    master.writeByte(Ds18b20::kConvertT);
    bus.elapse(3'749'999);
    EXPECT_FALSE(master.slot(true));
    bus.elapse(1);
    EXPECT_TRUE(master.slot(true));
}

TEST_F(Ds18b20Test, PowerGlitchForgetsTheConversionAndRestoresThePowerOnScratchpad) {
    auto d = attach(1);
    // TH and TL differ from the factory 0x4B and 0x46, so that a restore from EEPROM can be told
    // from a return to the defaults.
    writeScratchpad(0x1E, 0xF6, 0x7F);
    ASSERT_TRUE(master.skipRom());
    master.writeByte(Ds18b20::kCopyScratchpad);
    bus.elapse(10'000'000);
    d->setTemperature(21.5);
    // Leaves a measured 21.5 °C in the scratchpad, so that the 85 °C found after the glitch is not
    // just the old content.
    convert();

    ASSERT_TRUE(master.skipRom());
    master.writeByte(Ds18b20::kConvertT);
    ASSERT_TRUE(d->converting());
    d->powerGlitch();
    EXPECT_FALSE(d->converting());
    // Waits out the full time of the lost conversion, to show that it does not complete late.
    bus.elapse(750'000'000);
    ASSERT_TRUE(master.skipRom());
    const auto pad = master.readScratchpad();
    const std::array<std::uint8_t, 8> powerOn{0x50, 0x05, 0x1E, 0xF6, 0x7F, 0xFF, 0x0C, 0x10};
    EXPECT_TRUE(std::equal(powerOn.begin(), powerOn.end(), pad.begin())) << "85.0 °C, TH and TL from EEPROM";
    EXPECT_EQ(crc8(pad.data(), 9), 0);
    convert();
    ASSERT_TRUE(master.skipRom());
    EXPECT_EQ(temperatureOf(master.readScratchpad()), 0x0158) << "it measures again after the glitch";
}

TEST_F(Ds18b20Test, ReadScratchpadCanBeCutShortByAResetAndSendsOnesAfterNineBytes) {
    auto d = attach(1);
    d->setRawTemperature(0x0191);
    convert();
    ASSERT_TRUE(master.skipRom());
    master.writeByte(Ds18b20::kReadScratchpad);
    EXPECT_EQ(master.readBytes(2), (std::vector<std::uint8_t>{0x91, 0x01}));
    // The reset inside skipRom abandons the read after two of its nine bytes.
    ASSERT_TRUE(master.skipRom());
    const auto pad = master.readScratchpad();
    EXPECT_EQ(pad[0], 0x91) << "a new read starts again at byte 0";
    EXPECT_EQ(master.readBytes(2), (std::vector<std::uint8_t>{0xFF, 0xFF}))
        << "past byte 8 the line is left alone";
}

TEST_F(Ds18b20Test, WriteCopyAndRecallMoveThThAndConfigurationThroughEeprom) {
    auto d = attach(1);
    writeScratchpad(0x1E, 0xF6, 0xFF);  // TH 30 °C, TL -10 °C, 12 bits; bit 7 of the configuration reads 0
    ASSERT_TRUE(master.skipRom());
    auto pad = master.readScratchpad();
    EXPECT_EQ(pad[2], 0x1E);
    EXPECT_EQ(pad[3], 0xF6);
    EXPECT_EQ(pad[4], 0x7F);
    EXPECT_EQ(crc8(pad.data(), 9), 0);

    ASSERT_TRUE(master.skipRom());
    master.writeByte(Ds18b20::kCopyScratchpad);
    EXPECT_FALSE(master.slot(true)) << "copying: read slots give 0";
    bus.elapse(10'000'000);
    EXPECT_TRUE(master.slot(true));
    EXPECT_EQ(d->eeprom(), (std::array<std::uint8_t, 3>{0x1E, 0xF6, 0x7F}));

    // Overwrites all three settings in the scratchpad only, so that the values read after the
    // recall must come from the EEPROM.
    writeScratchpad(0x00, 0x00, 0x1F);
    ASSERT_TRUE(master.skipRom());
    master.writeByte(Ds18b20::kRecallE2);
    EXPECT_TRUE(master.slot(true));
    ASSERT_TRUE(master.skipRom());
    pad = master.readScratchpad();
    EXPECT_EQ(pad[2], 0x1E);
    EXPECT_EQ(pad[3], 0xF6);
    EXPECT_EQ(pad[4], 0x7F);
    EXPECT_EQ(crc8(pad.data(), 9), 0);
}

TEST_F(Ds18b20Test, ParasitePowerAnswersReadPowerSupplyWithZeroAndCannotSignalBusy) {
    auto d = attach(1);
    for (bool parasite : {false, true}) {
        d->setParasitePower(parasite);
        ASSERT_TRUE(master.skipRom());
        master.writeByte(Ds18b20::kReadPowerSupply);
        EXPECT_EQ(master.slot(true), !parasite);
        ASSERT_TRUE(master.skipRom());
        master.writeByte(Ds18b20::kConvertT);
        EXPECT_EQ(master.slot(true), parasite) << "busy shows as 0 only on external power";
        EXPECT_TRUE(d->converting());
        // Lets this conversion end before the next pass changes the power mode and polls again.
        bus.elapse(750'000'000);
    }
}

TEST_F(Ds18b20Test, ReadRomAndMatchRomAddressOneDevice) {
    auto a = attach(0x1111);
    // The counts share no 1 bits, so a merged answer from both devices would read 0 and match
    // neither.
    a->setRawTemperature(0x0100);
    auto b = attach(0x2222);
    b->setRawTemperature(0x0200);
    convert();

    // Read ROM selects nobody: with two devices present their codes would merge bit by bit. The
    // local pointer keeps the device alive until it is attached again.
    bus.detach(b.get());
    ASSERT_TRUE(master.reset());
    master.writeByte(Ds18b20::kReadRom);
    const auto bytes = master.readBytes(8);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), a->rom().begin()));
    bus.attach(b);

    for (const auto& target : {a, b}) {
        ASSERT_TRUE(master.reset());
        master.writeByte(Ds18b20::kMatchRom);
        for (auto byte : target->rom()) master.writeByte(byte);
        const auto pad = master.readScratchpad();
        EXPECT_EQ(temperatureOf(pad), temperatureOf(target->scratchpad()));
        EXPECT_EQ(crc8(pad.data(), 9), 0) << "only one device drives the read slots";
    }
}

TEST_F(Ds18b20Test, AlarmSearchFindsOnlyDevicesOutsideThAndTl) {
    auto d = attach(0x1234);
    writeScratchpad(30, 10, 0x7F);
    struct Case {
        double celsius;
        bool alarm;
    };
    // The limits themselves count as alarm, and the comparison is in whole degrees: 10.5 °C is cut
    // to 10, which equals TL, while 11 is clear of it.
    for (const auto& c :
         {Case{25, false}, Case{30, true}, Case{10.5, true}, Case{11, false}, Case{-5, true}}) {
        d->setTemperature(c.celsius);
        convert();
        EXPECT_EQ(d->alarm(), c.alarm) << c.celsius;
        ASSERT_TRUE(master.reset());
        master.writeByte(Ds18b20::kAlarmSearch);
        // A searched device sends a code bit and then its complement, so with a device answering
        // one of the two is 0; two ones mean an idle line. The order of these two reads matters.
        const bool bit = master.slot(true), complement = master.slot(true);
        EXPECT_EQ(bit && complement, !c.alarm) << c.celsius << " °C: nobody answers unless in alarm";
        if (c.alarm) {
            // The family code 0x28 has bit 0 clear, so a device in alarm answers 0 and then 1.
            EXPECT_EQ(bit, (d->rom()[0] & 1) != 0);
        }
    }
}

TEST_F(Ds18b20Test, ArbitrarySlotsAndResetsNeverBreakTheModel) {
    auto d = attach(0xABCDEF);
    // The fixed seed repeats the same slots and resets on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    for (int i = 0; i < 200'000; ++i) {
        const auto r = rng();
        if (r % 97 == 0) {
            EXPECT_TRUE(master.reset());
        } else {
            master.slot(r & 1);
        }
        // Jumps of up to 800 ms sometimes pass the end of a 750 ms conversion and sometimes stop
        // within it.
        if (r % 1009 == 0) bus.elapse(r % 800'000'000);
    }
    ASSERT_TRUE(master.skipRom());
    const auto pad = master.readScratchpad();
    EXPECT_EQ(crc8(pad.data(), 9), 0) << "whatever was written, the scratchpad stays consistent";
    // The mask leaves out bits 5 and 6, the resolution, which random writes may change; the low
    // five bits must read 1 and bit 7 must read 0.
    EXPECT_EQ(pad[4] & 0x9F, 0x1F);
}

}  // namespace
}  // namespace zorvane::sim
