// The addressed operations and the burst search on zorvane-sim behind a USB-like converter: echoes in
// packets held for a latency timer (a partial packet comes late, still inside the burst's bound), and a
// speed change that loses what is still due. Every read that succeeds gives what the sensor holds.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "link_fixture.h"
#include "sim/rom_code.h"

namespace zorvane::e2e {
namespace {

using AddressedUsb = SimLinkTest;

// ROM codes in bus order with their temperatures, as zorvane-sim takes them.
const std::map<std::string, std::string> kSensors = {
    {"28FF112233440014", "21.5"}, {"2800000000000140", "-10.125"}, {"2811000000000072", "85.0625"}};

std::string hex(const std::uint8_t* rom) {
    sim::RomCode code{};
    std::copy(rom, rom + code.size(), code.begin());
    return sim::formatRom(code);
}

sim::RomCode romOf(const std::string& text) {
    sim::RomCode rom{};
    EXPECT_TRUE(sim::parseRom(text, rom)) << text;
    return rom;
}

std::vector<std::string> sensorArgs(std::vector<std::string> args) {
    for (const auto& [rom, celsius] : kSensors) {
        args.push_back("--sensor");
        args.push_back("rom=" + rom + ",temp=" + celsius + ",conv-ms=60");
    }
    return args;
}

// Converts on every sensor and polls until the last one is done, within a bound.
bool convertAll(std::int32_t port) {
    if (!OneWireConvertAll(port)) return false;
    const auto begin = Clock::now();
    int done = 0;
    while (!done && Clock::now() - begin < std::chrono::seconds(2)) {
        if (!OneWireConversionDone(&done, port)) return false;
    }
    return done == 1;
}

TEST_F(AddressedUsb, FtdiLikePacketsFindEverySensorAndReadEachByItsCode) {
    start(sensorArgs({"--packet-bytes", "62", "--latency-ms", "16"}));
    // A whole enumeration, started afresh when an exchange times out on a loaded machine.
    std::set<std::string> found;
    const bool enumerated = retriedOnExchangeError([&] {
        found.clear();
        OneWireSearchState state{};
        std::uint8_t rom[8] = {};
        const auto begin = Clock::now();
        while (found.size() <= kSensors.size() && Clock::now() - begin < kBounded &&
               OneWireSearchBurst(rom, &state, port_, OW_CMD_SEARCH_ROM) == 1) {
            found.insert(hex(rom));
        }
        return OneWireLastError() == OW_ERR_NO_DATA;
    });
    ASSERT_TRUE(enumerated) << OneWireLastError();
    EXPECT_EQ(found.size(), kSensors.size());
    for (const auto& entry : kSensors) EXPECT_TRUE(found.count(entry.first)) << entry.first;

    ASSERT_TRUE(retriedOnExchangeError([&] { return convertAll(port_); })) << OneWireLastError();
    for (const auto& [code, expected] : kSensors) {
        const auto rom = romOf(code);
        Scratchpad s{};
        // 152 echoes: two full packets and a partial one that waits for the timer.
        ASSERT_TRUE(retriedOnExchangeError([&] {
            return OneWireMatchReadScratchpad(rom.data(), s.data(), port_);
        })) << code
            << OneWireLastError();
        EXPECT_EQ(OneWireCrc8(s.data(), s.size()), 0) << code;
        EXPECT_EQ(celsius(s), std::stod(expected)) << code;
        int parasite = -1;
        ASSERT_TRUE(retriedOnExchangeError([&] {
            return OneWireReadPowerSupply(rom.data(), &parasite, port_);
        })) << code;
        EXPECT_EQ(parasite, 0) << code;
    }
    std::uint8_t crowd[8] = {};
    EXPECT_EQ(OneWireResetReadRom(crowd, port_), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE) << "three sensors answer Read ROM together";
}

TEST_F(AddressedUsb, ALoneParasiteSensorGivesItsCodeAndItsPowerMode) {
    start({"--packet-bytes", "62", "--latency-ms", "4", "--sensor", "rom=28FF112233440014,parasite"});
    std::uint8_t rom[8] = {};
    ASSERT_EQ(OneWireResetReadRom(rom, port_), 1) << OneWireLastError();
    EXPECT_EQ(hex(rom), "28FF112233440014");
    int parasite = -1;
    ASSERT_EQ(OneWireReadPowerSupply(rom, &parasite, port_), 1) << OneWireLastError();
    EXPECT_EQ(parasite, 1);
}

// Lost echoes make operations fail and leave echoes due at the next reset's speed change, which the
// converter then loses too: reads fail and recover, and none that succeeds is other than what the sensor
// holds.
TEST_F(AddressedUsb, LostEchoesAndASpeedChangeThatDropsMakeFailuresNeverWrongData) {
    start(sensorArgs({"--packet-bytes", "62", "--latency-ms", "2", "--speed-change-drop"}));
    ASSERT_TRUE(convertAll(port_)) << OneWireLastError();
    std::map<std::string, Scratchpad> held;
    for (const auto& entry : kSensors) {
        const auto rom = romOf(entry.first);
        ASSERT_EQ(OneWireMatchReadScratchpad(rom.data(), held[entry.first].data(), port_), 1)
            << OneWireLastError();
    }
    ASSERT_EQ(control("drop 0.005"), "ok");
    int good = 0;
    int failed = 0;
    const auto begin = Clock::now();
    for (int i = 0; i < 30 && Clock::now() - begin < kBounded; ++i) {
        for (const auto& [code, pad] : held) {
            const auto rom = romOf(code);
            Scratchpad s{};
            if (OneWireMatchReadScratchpad(rom.data(), s.data(), port_)) {
                EXPECT_EQ(s, pad) << code;
                ++good;
            } else {
                EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
                ++failed;
            }
        }
    }
    EXPECT_GT(good, 0);
    EXPECT_GT(failed, 0) << "the drop rate should have cost some reads";
    ASSERT_EQ(control("clear"), "ok");
    Scratchpad s{};
    const auto rom = romOf(kSensors.begin()->first);
    bool read = false;
    for (int i = 0; i < 3 && !read; ++i) read = OneWireMatchReadScratchpad(rom.data(), s.data(), port_);
    ASSERT_TRUE(read) << OneWireLastError();
    EXPECT_EQ(s, held.begin()->second);
}

}  // namespace
}  // namespace zorvane::e2e
