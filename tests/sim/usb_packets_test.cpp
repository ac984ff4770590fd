// The converter's packet model on a clock the test turns by hand.
#include "sim/usb_packets.h"

#include <gtest/gtest.h>

#include <numeric>

namespace zorvane::sim {
namespace {

// Feeds bytes with a given arrival time into the packet model and asks at chosen times what has
// come through, so the tests need no real waiting. A full packet is available at once; a remainder
// is held until its timer runs out, and the checks sit on either side of that moment.
constexpr std::uint64_t kMs = 1'000'000;

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Starts from an empty vector, so the result is just what this call released.
std::vector<std::uint8_t> deliver(UsbPackets& packets, std::uint64_t nowNs) {
    std::vector<std::uint8_t> out;
    packets.deliver(nowNs, out);
    return out;
}

TEST(UsbPackets, FullPacketsGoAtOnceAndThePartialOneAfterTheTimer) {
    UsbPackets packets(62, 16 * kMs);
    // 150 bytes are two packets of 62 and a remainder of 26, which is due at 100 + 16 = 116 ms.
    const auto sent = bytes(150);
    packets.arrive(sent.data(), sent.size(), 100 * kMs);
    EXPECT_EQ(deliver(packets, 100 * kMs), std::vector<std::uint8_t>(sent.begin(), sent.begin() + 124));
    ASSERT_EQ(packets.partialDueNs(), 116 * kMs);
    EXPECT_TRUE(deliver(packets, 116 * kMs - 1).empty());
    EXPECT_EQ(deliver(packets, 116 * kMs), std::vector<std::uint8_t>(sent.begin() + 124, sent.end()));
    EXPECT_FALSE(packets.partialDueNs());
    EXPECT_EQ(packets.held(), 0u);
}

TEST(UsbPackets, PartialTimerStartsAtTheFirstHeldByteAndRestartsAfterAFullPacket) {
    UsbPackets packets(4, 10 * kMs);
    const auto a = bytes(3), b = bytes(3, 3);
    packets.arrive(a.data(), a.size(), 0);
    packets.arrive(b.data(), 1, 5 * kMs);  // completes a packet: sent, nothing left
    EXPECT_EQ(deliver(packets, 5 * kMs), bytes(4));
    EXPECT_FALSE(packets.partialDueNs());
    packets.arrive(b.data() + 1, 2, 7 * kMs);
    EXPECT_EQ(packets.partialDueNs(), 17 * kMs) << "from the first byte after the last packet";
    packets.arrive(a.data(), 1, 12 * kMs);
    EXPECT_EQ(packets.partialDueNs(), 17 * kMs) << "later bytes do not push it back";
    // The call comes 3 ms after the due time and still gets all three held bytes, in arrival
    // order.
    EXPECT_EQ(deliver(packets, 20 * kMs), (std::vector<std::uint8_t>{4, 5, 0}));
}

TEST(UsbPackets, NoTimerDeliversEverythingAtOnceAndClearLosesWhatIsHeld) {
    UsbPackets packets(62, 0);
    const auto sent = bytes(5);
    packets.arrive(sent.data(), sent.size(), 3);
    EXPECT_EQ(deliver(packets, 3), sent);
    // Needs a running timer: with the timer at 0 nothing would be held for clear to drop.
    UsbPackets slow(62, 16 * kMs);
    slow.arrive(sent.data(), sent.size(), 0);
    slow.clear();
    EXPECT_TRUE(deliver(slow, 100 * kMs).empty());
    EXPECT_FALSE(slow.partialDueNs());
}

}  // namespace
}  // namespace zorvane::sim
