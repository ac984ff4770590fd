// Readings end to end: the link over platform/posix on a zorvane-sim pty, real time and real termios.
#include <set>

#include "link_fixture.h"
#include "sim/rom_code.h"

namespace zorvane::e2e {
namespace {

using Reading = SimLinkTest;

TEST_F(Reading, SensorAt25_0625GivesItsScratchpadWithAValidCrc) {
    start({"--sensor", "temp=25.0625"});
    Scratchpad s{};
    ASSERT_TRUE(convertAndRead(s)) << OneWireLastError();
    // 25.0625 × 16 = 401 = 0x0191, and the scratchpad holds the low byte first.
    EXPECT_EQ(s[0], 0x91);
    EXPECT_EQ(s[1], 0x01);
    // The ninth byte is the CRC of the first eight, so running the CRC over all nine gives 0 when
    // they agree.
    EXPECT_EQ(OneWireCrc8(s.data(), s.size()), 0);
    EXPECT_EQ(s[4], 0x7F);  // 12-bit resolution
}

TEST_F(Reading, NewTemperatureShowsAfterTheNextConvertOnly) {
    start({"--sensor", "temp=20"});
    Scratchpad s{};
    ASSERT_TRUE(convertAndRead(s)) << OneWireLastError();
    EXPECT_EQ(celsius(s), 20.0);

    // The new value reaches the scratchpad only through a conversion, so the plain read that
    // follows must still give 20.
    ASSERT_EQ(control("set 1 -10.125"), "ok");
    ASSERT_TRUE(readOnly(s)) << OneWireLastError();
    EXPECT_EQ(celsius(s), 20.0);  // the scratchpad holds the last conversion
    ASSERT_TRUE(convertAndRead(s)) << OneWireLastError();
    EXPECT_EQ(s[0], 0x5E);  // -162/16 as two's complement 0xFF5E
    EXPECT_EQ(s[1], 0xFF);
    EXPECT_EQ(OneWireCrc8(s.data(), s.size()), 0);
}

TEST_F(Reading, DefaultSensorReadsRoomTemperature) {
    // No sensor is named here, yet the simulator puts one on the bus; its reading is checked as a
    // range, not an exact value.
    start({});
    Scratchpad s{};
    ASSERT_TRUE(convertAndRead(s)) << OneWireLastError();
    EXPECT_EQ(OneWireCrc8(s.data(), s.size()), 0);
    EXPECT_GE(celsius(s), 22.0);
    EXPECT_LE(celsius(s), 24.0);
}

TEST_F(Reading, RomSearchFindsEveryOneOfThreeSensors) {
    const std::set<sim::RomCode> roms = {sim::makeRom(0x0000000000A1), sim::makeRom(0x0000000000A2),
                                         sim::makeRom(0x123456789ABC)};
    std::vector<std::string> args;
    for (const auto& r : roms) args.insert(args.end(), {"--sensor", "rom=" + sim::formatRom(r)});
    start(args);

    std::set<sim::RomCode> found;
    // The zeroed state starts the search from the beginning; each call then picks up where the
    // last one left off, so the same object must go through the whole loop.
    OneWireSearchState state{};
    sim::RomCode rom{};
    const auto begin = Clock::now();
    // Three sensors take three passes and the fourth call returns 0; the limit of 10 ends a search
    // that would keep finding codes.
    for (int pass = 0; pass < 10 && OneWireSearch(rom.data(), &state, port_, OW_CMD_SEARCH_ROM); ++pass) {
        EXPECT_EQ(OneWireCrc8(rom.data(), rom.size()), 0) << sim::formatRom(rom);
        found.insert(rom);
    }
    // Tells a search that ran out of devices from one cut short by a failed exchange or by the
    // pass limit.
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_DATA);
    EXPECT_EQ(found, roms);
    EXPECT_LT(Clock::now() - begin, kBounded);
}

TEST_F(Reading, SensorsWithoutARomGetDistinctValidOnes) {
    start({"--sensor", "temp=20", "--sensor", ""});
    std::set<sim::RomCode> found;
    OneWireSearchState state{};
    sim::RomCode rom{};
    for (int pass = 0; pass < 10 && OneWireSearch(rom.data(), &state, port_, OW_CMD_SEARCH_ROM); ++pass) {
        EXPECT_TRUE(sim::romCrcValid(rom)) << sim::formatRom(rom);
        EXPECT_EQ(rom[0], sim::kFamilyDs18b20);
        found.insert(rom);
    }
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_DATA);
    // The set merges equal codes, so two sensors sharing one would leave a size of 1.
    EXPECT_EQ(found.size(), 2u);
}

TEST_F(Reading, EmptyBusAnswersNoReset) {
    start({"--no-sensor"});
    EXPECT_EQ(OneWireReset(port_), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_RESPONSE);
}

TEST_F(Reading, EveryOneOfSeveralSensorsAnswersAtItsOwnTemperature) {
    start({"--sensor", "temp=-55", "--sensor", "temp=125", "--sensor", "temp=0.5"});
    // Skip ROM addresses every sensor at once and their answers would overlap on the wire, so just
    // one stays plugged in for each read.
    ASSERT_EQ(control("unplug 2"), "ok");
    ASSERT_EQ(control("unplug 3"), "ok");
    Scratchpad s{};
    ASSERT_TRUE(convertAndRead(s)) << OneWireLastError();
    EXPECT_EQ(celsius(s), -55.0);
    ASSERT_EQ(control("unplug 1"), "ok");
    ASSERT_EQ(control("replug 2"), "ok");
    // A replugged sensor comes back with its power-on 85 °C, so it has to convert before 125 can
    // show.
    ASSERT_TRUE(convertAndRead(s)) << OneWireLastError();
    EXPECT_EQ(celsius(s), 125.0);
}

}  // namespace
}  // namespace zorvane::e2e
