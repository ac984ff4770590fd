// zorvane-sim's sensor setups and the glitch command seen through the link over the pty: what a genuine
// part, the clones and the faulty parts put into the scratchpad.
#include "link_fixture.h"
#include "onewire/onewire.h"

namespace zorvane::e2e {
namespace {

using SimSensors = SimLinkTest;

TEST_F(SimSensors, SetupKeysGiveTheScratchpadOfThatKindOfPart) {
    struct Case {
        const char* keys;
        double celsius;
        std::uint8_t byte6;
    };
    // 21.5 °C is raw 0x0158: a genuine part writes 0x10 - 0x8 into byte 6.
    const Case cases[] = {
        {"temp=21.5,conv-ms=30", 21.5, 0x08},
        {"temp=21.5,conv-ms=30,fixed-byte6", 21.5, 0x0C},
        {"temp=21.5,conv-ms=30,ignore-convert", 85.0, 0x0C},
    };
    for (const auto& c : cases) {
        start({"--sensor", c.keys});
        Scratchpad s{};
        ASSERT_TRUE(convertAndRead(s)) << c.keys << ": " << OneWireLastError();
        EXPECT_EQ(celsius(s), c.celsius) << c.keys;
        EXPECT_EQ(s[6], c.byte6) << c.keys;
        EXPECT_EQ(OneWireCrc8(s.data(), s.size()), 0) << c.keys;
        finish();
    }
}

// A profile's made-up code follows its family's pattern, and its power-up value and byte 7 are its own.
TEST_F(SimSensors, AProfileGivesItsFamilysCodeAndScratchpad) {
    struct Case {
        const char* keys;
        int rom1, rom5, rom6;  // 0x100: any
        double powerUpCelsius;
        std::uint8_t byte7;
    };
    const Case cases[] = {
        {"profile=A1", 0x100, 0x00, 0x00, 85.0, 0x10},
        {"profile=C", 0xFF, 0x100, 0x100, 85.0, 0x10},
        {"profile=D1", 0x100, 0x77, 0x91, 25.0, 0x66},
        {"profile=B1,rom=28FF112233440014", 0xFF, 0x44, 0x00, 85.0, 0x10},  // a code given is kept
    };
    for (const auto& c : cases) {
        start({"--sensor", c.keys});
        std::array<std::uint8_t, 8> rom{};
        ASSERT_EQ(OneWireResetReadRom(rom.data(), port_), 1) << c.keys << ": " << OneWireLastError();
        for (auto [index, want] : {std::pair{1, c.rom1}, std::pair{5, c.rom5}, std::pair{6, c.rom6}})
            if (want <= 0xFF) {
                EXPECT_EQ(rom[index], want) << c.keys << " byte " << index;
            }
        Scratchpad s{};
        ASSERT_TRUE(readOnly(s)) << c.keys << ": " << OneWireLastError();
        EXPECT_EQ(celsius(s), c.powerUpCelsius) << c.keys;
        EXPECT_EQ(s[7], c.byte7) << c.keys;
        finish();
    }
}

TEST_F(SimSensors, ParasiteSensorAnswersReadPowerSupplyWithZero) {
    for (const char* keys : {"temp=20", "temp=20,parasite"}) {
        start({"--sensor", keys});
        ASSERT_EQ(OneWireResetSkipRom(port_), 1) << OneWireLastError();
        ASSERT_EQ(OneWireWriteBytes(OW_CMD_READ_POWER_SUPPLY, port_), 1) << OneWireLastError();
        // Every read slot after the command gives the power mode.
        EXPECT_EQ(OneWireExchangeByte(0xFF, port_), std::string(keys).ends_with("parasite") ? 0x00 : 0xFF)
            << keys;
        finish();
    }
}

TEST_F(SimSensors, GlitchForgetsTheConversionAndTheNextOneMeasuresAgain) {
    start({"--sensor", "temp=21.5,conv-ms=30"});
    Scratchpad s{};
    ASSERT_TRUE(convertAndRead(s)) << OneWireLastError();
    ASSERT_EQ(celsius(s), 21.5);
    ASSERT_EQ(control("glitch 1"), "ok");
    ASSERT_TRUE(readOnly(s)) << OneWireLastError();
    EXPECT_EQ(celsius(s), 85.0);
    EXPECT_EQ(s[6], 0x0C) << "the power-on pattern, not a measured 85.0";
    ASSERT_TRUE(convertAndRead(s)) << OneWireLastError();
    EXPECT_EQ(celsius(s), 21.5);
    EXPECT_EQ(control("glitch 2").substr(0, 7), "error: ");
}

}  // namespace
}  // namespace zorvane::e2e
