// zorvane-sim as a USB-serial converter: echoes in packets behind a latency timer, and echoes lost when
// the speed changes with some still due. The link must read right through both, and never hang.
#include <algorithm>
#include <set>

#include "link_fixture.h"
#include "platform/serial.h"
#include "sim/rom_code.h"

namespace zorvane::e2e {
namespace {

using SimUsb = SimLinkTest;

// What arrives on the line within `limit`.
std::vector<std::uint8_t> collectFor(std::int32_t id, std::chrono::milliseconds limit) {
    std::vector<std::uint8_t> got;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::uint8_t buf[64];
        const std::int32_t n =
            platform::serialRead(id, buf, std::min<std::int32_t>(platform::serialWaiting(id), 64));
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
}

TEST_F(SimUsb, FtdiLikePacketsGiveRightReadingsAndAPartialPacketWaitsForItsTimer) {
    start({"--packet-bytes", "62", "--latency-ms", "16", "--sensor", "temp=21.5,conv-ms=30"});
    const auto begin = Clock::now();
    EXPECT_EQ(OneWireReset(port_), 1) << OneWireLastError();
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(16)) << "one echo is a partial packet";
    // Read Scratchpad's 80 echoes come as a full packet and a partial one.
    for (int i = 0; i < 5; ++i) {
        Scratchpad s{};
        ASSERT_TRUE(retriedOnExchangeError([&] { return convertAndRead(s); })) << OneWireLastError();
        EXPECT_EQ(celsius(s), 21.5);
    }
}

TEST_F(SimUsb, SearchOverPacketsFindsEverySensorOnce) {
    const std::string romA = "28FF112233440014", romB = "2800000000000140";
    start(
        {"--packet-bytes", "62", "--latency-ms", "2", "--sensor", "rom=" + romA, "--sensor", "rom=" + romB});
    std::set<std::string> found;
    OneWireSearchState state{};
    std::uint8_t rom[8] = {};
    const auto begin = Clock::now();
    while (found.size() < 3 && Clock::now() - begin < kBounded &&
           OneWireSearch(rom, &state, port_, 0xF0) == 1) {
        sim::RomCode code{};
        std::copy(std::begin(rom), std::end(rom), code.begin());
        found.insert(sim::formatRom(code));
    }
    EXPECT_EQ(found, (std::set<std::string>{romA, romB}));
}

// Echoes due after a speed change are lost with the option and arrive without it.
TEST_F(SimUsb, SpeedChangeLosesTheEchoesStillDue) {
    struct Case {
        bool drop;
        std::vector<std::uint8_t> echoes;
    };
    for (const auto& c : {Case{true, {0xF0}}, Case{false, {0xFF, 0xF0}}}) {
        std::vector<std::string> args{"--no-sensor", "--latency-ms", "1000"};
        if (c.drop) args.push_back("--speed-change-drop");
        start(args);
        (void)collectFor(port_, std::chrono::milliseconds(1200));  // what opening the port sent
        const std::uint8_t slot = 0xFF, reset = 0xF0;
        ASSERT_EQ(platform::serialWrite(port_, &slot, 1), 1);
        // The simulator reads the speed when it takes a burst: a control command answered after the
        // write means it has taken the slot at 115200 baud before the speed changes.
        ASSERT_EQ(control("clear"), "ok");
        ASSERT_TRUE(platform::serialSetSpeed(port_, 9600, platform::LineLevel::keep));
        ASSERT_EQ(platform::serialWrite(port_, &reset, 1), 1);
        EXPECT_EQ(collectFor(port_, std::chrono::milliseconds(1500)), c.echoes) << c.drop;
        finish();
    }
}

// With echoes lost now and then, the link's timeouts leave echoes due when it changes speed, and the
// converter then loses them too: reads fail and recover, and none gives a scratchpad the sensor does not
// hold.
TEST_F(SimUsb, LinkStaysRightWhenASpeedChangeLosesEchoes) {
    start({"--packet-bytes", "62", "--latency-ms", "16", "--speed-change-drop", "--sensor",
           "temp=21.5,conv-ms=30"});
    Scratchpad held{};
    ASSERT_TRUE(convertAndRead(held)) << OneWireLastError();
    ASSERT_EQ(celsius(held), 21.5);
    ASSERT_EQ(control("drop 0.01"), "ok");
    int good = 0;
    const auto begin = Clock::now();
    for (int i = 0; i < 40 && Clock::now() - begin < kBounded; ++i) {
        Scratchpad s{};
        if (readOnly(s)) {
            EXPECT_EQ(s, held);
            ++good;
        }
    }
    EXPECT_GT(good, 0);
    ASSERT_EQ(control("clear"), "ok");
    Scratchpad s{};
    bool read = false;
    for (int i = 0; i < 3 && !read; ++i) read = readOnly(s);
    ASSERT_TRUE(read) << OneWireLastError();
    EXPECT_EQ(s, held);
}

}  // namespace
}  // namespace zorvane::e2e
