// Reset and bit slots against the simulated adapter, with every wait measured on the virtual clock.
#include <climits>

#include "tests/support/sim_fixture.h"

namespace zorvane::testing {
namespace {

using Kind = platform::sim::LineEvent::Kind;

class SlotsTest : public SimBusTest {
  protected:
    // Picks the speed changes out of the line's events and keeps their order, so a test can check
    // both the values and the sequence.
    std::vector<std::uint32_t> speedChanges() const {
        std::vector<std::uint32_t> speeds;
        for (const auto& e : line->events())
            if (e.kind == Kind::speed) speeds.push_back(e.value);
        return speeds;
    }
};

// --- Reset -------------------------------------------------------------------------------------------

TEST_F(SlotsTest, ResetWithoutDeviceReturnsNoResponseAndRestoresDataSpeed) {
    const auto id = openDefault();
    EXPECT_EQ(OneWireReset(id), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_RESPONSE);
    EXPECT_EQ(line->baud(), OW_DATA_SPEED);
    // The change back to data speed happens although the reset failed, so the next slot does not
    // go out at the reset speed.
    EXPECT_EQ(speedChanges(), (std::vector<std::uint32_t>{OW_RESET_SPEED, OW_DATA_SPEED}));
    EXPECT_EQ(line->sent(), std::vector<std::uint8_t>{0xF0});
}

TEST_F(SlotsTest, AnyChangedResetEchoCountsAsPresence) {
    // Presence is any echo other than the 0xF0 that was sent. Even 0x00, with all the high bits
    // gone, counts.
    for (std::uint8_t echo : {0xE0, 0x10, 0x00}) {  // the bits a presence pulse clears
        // Leaves one device on the bus per pass, so the echo set below is the only one that acts.
        line->bus.detachAll();
        attachDevice();
        line->bus.setPresenceEcho(echo);
        openDefault();
        EXPECT_EQ(OneWireReset(OW_DEFAULT_PORT), 1) << int(echo);
        EXPECT_EQ(OneWireLastError(), OW_OK) << int(echo);
        EXPECT_EQ(line->baud(), OW_DATA_SPEED);
    }
}

TEST_F(SlotsTest, SilentAdapterGivesExchangeErrorAfterThe32msWaitWith2msSleeps) {
    const auto id = openDefault();
    line->bus.faults().silent = true;
    const double ms = elapsedMs([&] { EXPECT_EQ(OneWireReset(id), 0); });
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    // Sixteen passes of 2 ms reach 32 ms; fifteen do not. The polls themselves cost microseconds.
    EXPECT_GE(ms, 32.0);
    EXPECT_LT(ms, 33.0);
    // 16 sleeps of 2 ms make the 32 ms, so the time is spent sleeping and not in polling.
    EXPECT_EQ(platform::sim::counters().sleeps, 16u);
    EXPECT_EQ(platform::sim::counters().sleptMs, 32u);
    EXPECT_EQ(line->baud(), OW_DATA_SPEED);
}

TEST_F(SlotsTest, ResetSleepsOnEveryPassEvenWithAPromptEcho) {
    attachDevice();
    const auto id = openDefault();
    const double ms = elapsedMs([&] { EXPECT_EQ(OneWireReset(id), 1); });
    // The sleep comes before the look at the queue. Ten bits at 9600 baud take 1.04 ms, but the
    // echo is noticed only when the 2 ms sleep ends, which makes 2 ms the least a reset costs.
    EXPECT_EQ(platform::sim::counters().sleeps, 1u);  // the echo (1.04 ms) is there after the first sleep
    EXPECT_GE(ms, 2.0);
    EXPECT_LT(ms, 3.0);
}

TEST_F(SlotsTest, ResetWaitIsUndisturbedByTheClockWrapping) {
    const auto id = openDefault();
    line->bus.faults().silent = true;
    // The first two starts wrap to zero after 16 ms and 1 ms, and the third crosses into the upper
    // half after 8 ms. Unsigned subtraction survives both: from 0xFFFFFFF0 to 0x10 is 32.
    for (std::uint32_t start : {0xFFFFFFF0u, 0xFFFFFFFFu, 0x7FFFFFF8u}) {
        platform::sim::setClockMs(start);
        const double ms = elapsedMs([&] { EXPECT_EQ(OneWireReset(id), 0); });
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
        EXPECT_GE(ms, 32.0) << start;
        EXPECT_LT(ms, 34.0) << start;
    }
}

TEST_F(SlotsTest, TwoEchoesDuringTheResetWaitGiveExchangeErrorAndAnEmptyQueue) {
    attachDevice();
    const auto id = openDefault();
    line->bus.faults().extraEchoes = 1;
    EXPECT_EQ(OneWireReset(id), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    // Two echoes for one character leave no way to tell which is the answer. Both are dropped, so
    // that the next slot does not read one of them as its own.
    EXPECT_EQ(line->arrived(), 0u);
    EXPECT_EQ(line->baud(), OW_DATA_SPEED);
}

TEST_F(SlotsTest, AShortWriteFailsAtOnceWithoutWaiting) {
    attachDevice();
    const auto id = openDefault();
    // The line accepts no character at all. Since no echo can follow, the reset gives up before
    // its first 2 ms sleep, but it still restores the data speed.
    line->writeLimit = 0;
    const double ms = elapsedMs([&] { EXPECT_EQ(OneWireReset(id), 0); });
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    EXPECT_LT(ms, 1.0);
    EXPECT_EQ(line->baud(), OW_DATA_SPEED);
}

TEST_F(SlotsTest, RefusedSpeedChangeToTheResetSpeedLeavesThePortAsItWas) {
    attachDevice();
    const auto id = openDefault();
    line->refuseBaud = OW_RESET_SPEED;
    EXPECT_EQ(OneWireReset(id), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_SPEED);
    EXPECT_EQ(line->baud(), OW_DATA_SPEED);
    // At data speed 0xF0 would be an ordinary slot and not a reset pulse, so nothing may be sent
    // once the change is refused.
    EXPECT_TRUE(line->sent().empty());
}

TEST_F(SlotsTest, RefusedSpeedChangeBackAfterPresenceReturnsPresenceWithSpeedError) {
    attachDevice();
    const auto id = openDefault();
    line->refuseBaud = OW_DATA_SPEED;
    // The result and the status report different things here: a device did answer, but the port is
    // still at the reset speed. A caller that looks only at the 1 would send its next slots at the
    // wrong speed.
    EXPECT_EQ(OneWireReset(id), 1);
    EXPECT_EQ(OneWireLastError(), OW_ERR_SPEED);
}

TEST_F(SlotsTest, ResetOnAnAdapterThatHasGoneFailsItsWriteWithExchangeErrorNotSpeedError) {
    attachDevice();
    const auto id = openDefault();
    line->vanished = true;
    line->refuseSpeed = true;  // a driver asked about a dead device would refuse; it must not be asked
    // The second round shows that the first failure leaves nothing behind that changes the answer.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(OneWireReset(id), 0);
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
        EXPECT_EQ(OneWireResetSkipRom(OW_DEFAULT_PORT), 0);
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    }
    EXPECT_TRUE(line->events().empty()) << "no speed change reached the line";
    EXPECT_TRUE(line->sent().empty());
}

TEST_F(SlotsTest, ResetOfAnyIdentifierThatIsNotOpenReportsNoPort) {
    // This test opens no port, so even the default identifier has to be refused, along with the
    // special values and both ends of the integer range.
    for (std::int32_t port : {OW_DEFAULT_PORT, 0, 999, 1000, OW_ANY_PORT, OW_NO_PORT, INT_MIN, INT_MAX}) {
        EXPECT_EQ(OneWireReset(port), 0);
        EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT) << port;
        EXPECT_EQ(OneWireExchangeByte(0xFF, port), 0);
        EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT) << port;
    }
}

// --- Read and write slots ----------------------------------------------------------------------------

TEST_F(SlotsTest, OnlyAnIntactFFEchoReadsAsOne) {
    const auto id = openDefault();
    const struct {
        std::uint8_t echo;
        int bit;
    } cases[] = {{0xFF, 1}, {0xFE, 0}, {0xF8, 0}, {0x7F, 0}, {0x00, 0}};
    for (const auto& c : cases) {
        // Without flags the read neither flushes, sends nor waits. It judges the one echo already
        // queued, and a single cleared bit at either end, as in 0xFE or 0x7F, makes it a 0.
        line->inject({c.echo});
        EXPECT_EQ(OneWireReadBit(id, 0), c.bit) << int(c.echo);
        EXPECT_EQ(OneWireLastError(), OW_OK);
    }
}

TEST_F(SlotsTest, ReadBitWithNothingWaitingFailsAtOnce) {
    const auto id = openDefault();
    // A failed read returns 1, the same as a genuine 1 bit. Only the status tells them apart, so
    // it has to be checked after the call.
    const double ms = elapsedMs([&] { EXPECT_EQ(OneWireReadBit(id, 0), 1); });
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    EXPECT_LT(ms, 0.1);
}

TEST_F(SlotsTest, ReadBitWithTwoEchoesWaitingFailsWithResultOne) {
    const auto id = openDefault();
    // Either echo alone would read as 0, so the result of 1 shows that neither was used as data.
    line->inject({0x00, 0x00});
    EXPECT_EQ(OneWireReadBit(id, 0), 1);
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
}

TEST_F(SlotsTest, ReadSlotReadsTheDeviceAndFlushesStaleInputFirst) {
    auto device = attachDevice();
    const auto id = openDefault();
    device->answer({0, 1});
    const auto flags = OW_RB_FLUSH | OW_RB_SEND | OW_RB_WAIT;
    // Without the flush this stale character and the slot's own echo would both be waiting, and
    // the read would fail as it does with two echoes.
    line->inject({0x12});
    EXPECT_EQ(OneWireReadBit(id, flags), 0);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(OneWireReadBit(id, flags), 1);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(line->sent(), (std::vector<std::uint8_t>{0xFF, 0xFF}));
}

TEST_F(SlotsTest, ReadSlotWithAShortWriteReturnsZeroWithExchangeError) {
    const auto id = openDefault();
    line->writeLimit = 0;
    // When the slot cannot be sent the result is 0, while a missing echo gives 1. The status is
    // the same for both.
    EXPECT_EQ(OneWireReadBit(id, OW_RB_SEND | OW_RB_WAIT), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
}

// The slot wait: 36 ms, polling without pause unless OW_OPT_YIELD asks for 1 ms sleeps.
struct SlotWaitCase {
    std::uint32_t options;
    std::uint64_t sleeps;
};

class SlotWaitTest : public SlotsTest, public ::testing::WithParamInterface<SlotWaitCase> {};

TEST_P(SlotWaitTest, MissingEchoEndsTheWaitAt36ms) {
    // The options are global and are read by the slot functions, so they are set before the first
    // slot.
    OneWireOptions = GetParam().options;
    const auto id = openDefault();
    line->bus.faults().silent = true;
    // The second start wraps after 8 ms, in the middle of the wait, and must give the same 36
    // ticks.
    for (std::uint32_t start : {0u, 0xFFFFFFF8u}) {
        platform::sim::setClockMs(start);
        // Starts the sleep count afresh for each start value. The count is checked before the
        // write slot below, whose own wait would add to it.
        platform::sim::counters() = {};
        // The wait gives up at the first poll that finds 36 ms on the 1 ms counter.
        EXPECT_EQ(clockTicks([&] { EXPECT_EQ(OneWireReadBit(id, OW_RB_SEND | OW_RB_WAIT), 1); }), 36u);
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
        EXPECT_EQ(platform::sim::counters().sleeps, GetParam().sleeps);
        // A write slot waits just as long for its echo but has no failure result: it returns 0
        // either way.
        EXPECT_EQ(clockTicks([&] { EXPECT_EQ(OneWireWriteBit(1, id, OW_WB_WAIT | OW_WB_CONSUME), 0); }), 36u);
    }
}

// Without options the wait only polls and never sleeps. With the yield option it takes 36 sleeps
// of 1 ms to fill the 36 ms.
INSTANTIATE_TEST_SUITE_P(Options, SlotWaitTest,
                         ::testing::Values(SlotWaitCase{0, 0}, SlotWaitCase{OW_OPT_YIELD, 36}));

TEST_F(SlotsTest, WriteBitSendsBitZeroOfItsArgumentAndNeverWritesTheStatus) {
    const auto id = openDefault();
    const struct {
        int bit;
        std::uint8_t slot;
    } cases[] = {{0, 0x00}, {1, 0xFF}, {2, 0x00}, {3, 0xFF}, {-1, 0xFF}, {INT_MIN, 0x00}, {INT_MAX, 0xFF}};
    // Only the lowest bit counts, not whether the value is zero: 2 and INT_MIN are even and send
    // 0x00, while -1 has every bit set and sends 0xFF.
    for (const auto& c : cases) {
        (void)OneWireClose(OW_NO_PORT);  // leaves status 1
        line->clearSent();
        EXPECT_EQ(OneWireWriteBit(c.bit, id, OW_WB_WAIT | OW_WB_CONSUME), 0);
        EXPECT_EQ(line->sent(), std::vector<std::uint8_t>{c.slot}) << c.bit;
        // The status of the refused close survives a write slot that worked, so the status after a
        // write says nothing about that write.
        EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT);
        EXPECT_EQ(line->arrived(), 0u);  // the echo was consumed
    }
}

TEST_F(SlotsTest, WriteBitWithoutConsumeLeavesItsEchoForTheNextRead) {
    auto device = attachDevice();
    const auto id = openDefault();
    device->answer({0});
    // A 1 slot is also a read slot. The device pulls it low to answer 0, and the echo that stays
    // queued lets a later read without flags take that answer.
    EXPECT_EQ(OneWireWriteBit(1, id, OW_WB_WAIT), 0);
    EXPECT_EQ(line->arrived(), 1u);
    EXPECT_EQ(OneWireReadBit(id, 0), 0);
    EXPECT_EQ(OneWireLastError(), OW_OK);
}

TEST_F(SlotsTest, SlotsOnAnIdentifierThatIsNotOpenFailWithoutWaitingForEver) {
    for (std::int32_t id : {0, 1000, INT_MIN, INT_MAX, OW_NO_PORT}) {
        // All flag bits are set, so every optional step is requested on a port that does not
        // exist. The write still returns 0 and has to come back.
        EXPECT_EQ(OneWireWriteBit(1, id, 0xFFFFFFFFu), 0);
        EXPECT_EQ(OneWireReadBit(id, 0xFFFFFFFFu), 0);  // the read slot cannot be sent
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
        // Without the send flag the read gets as far as its wait and ends with 1, as for a missing
        // echo. Unlike the reset and the byte exchange, bit slots report an exchange error here
        // and not a missing port.
        EXPECT_EQ(OneWireReadBit(id, OW_RB_FLUSH | OW_RB_WAIT), 1);
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    }
}

// --- Exchange byte -----------------------------------------------------------------------------------

TEST_F(SlotsTest, ExchangeByteReadsTheBusLsbFirst) {
    auto device = attachDevice();
    const auto id = openDefault();
    device->answerByte(0xA5);
    // Sending 0xFF opens eight read slots. The device answers 1,0,1,0,0,1,0,1, and the first bit
    // lands in bit 0 of the result.
    EXPECT_EQ(OneWireExchangeByte(0xFF, id), 0xA5);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(line->sent(), std::vector<std::uint8_t>(8, 0xFF));
}

TEST_F(SlotsTest, ExchangeByteSendsTheValueLsbFirstAndZeroBitsReadBackZero) {
    const auto id = openDefault();
    EXPECT_EQ(OneWireExchangeByte(0x35, id), 0x35);  // nobody on the bus: what goes out comes back
    // 0x35 is 0011 0101, which from the low end is 1,0,1,0,1,1,0,0, with 0xFF for each 1 and 0x00
    // for each 0.
    EXPECT_EQ(line->sent(), (std::vector<std::uint8_t>{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(OneWireExchangeByte(0xFF, OW_DEFAULT_PORT), 0xFF);
    EXPECT_EQ(OneWireLastError(), OW_OK);
}

TEST_F(SlotsTest, ExchangeByteStopsAtTheFirstFailingSlot) {
    const auto id = openDefault();
    line->bus.faults().silent = true;
    // The result is 0xFF although 0x00 was to be sent, so it is a failure value and not a partial
    // byte. The 36 ticks are one slot's wait; going on through all eight would take 288.
    EXPECT_EQ(clockTicks([&] { EXPECT_EQ(OneWireExchangeByte(0x00, id), 0xFF); }), 36u);
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    EXPECT_EQ(line->sent().size(), 1u);
}

}  // namespace
}  // namespace zorvane::testing
