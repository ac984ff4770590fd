// Faults end to end: what the link reports over a real pty when the bus or the adapter misbehaves, and
// that every such operation comes back within its bounded waits.
#include "link_fixture.h"

namespace zorvane::e2e {
namespace {

using Faults = SimLinkTest;

TEST_F(Faults, UnpluggedSensorGivesNoResponseAndReadsAgainWhenReplugged) {
    start({"--sensor", "temp=21.5"});
    ASSERT_EQ(control("unplug 1"), "ok");
    EXPECT_EQ(OneWireReset(port_), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_RESPONSE);
    EXPECT_EQ(OneWireResetSkipRom(port_), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_RESPONSE);

    ASSERT_EQ(control("replug 1"), "ok");
    Scratchpad s{};
    ASSERT_TRUE(readOnly(s)) << OneWireLastError();
    EXPECT_EQ(celsius(s), 85.0);  // powered up afresh, nothing converted yet
    ASSERT_TRUE(convertAndRead(s)) << OneWireLastError();
    EXPECT_EQ(celsius(s), 21.5);
}

// Faults under which no exchange can succeed: the link must say so, never hang and never claim a reading.
TEST_F(Faults, BrokenAdapterGivesExchangeErrorsWithinTheBoundedWaits) {
    struct Case {
        const char* command;
        const char* undo;
    };
    const Case cases[] = {
        {"silent on", "silent off"},
        {"drop 1", "drop 0"},
        {"double 1", "double 0"},
    };
    start({"--sensor", "temp=25"});
    for (const auto& c : cases) {
        ASSERT_EQ(control(c.command), "ok") << c.command;
        const auto begin = Clock::now();
        EXPECT_EQ(OneWireReset(port_), 0) << c.command;
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE) << c.command;
        Scratchpad s{};
        EXPECT_EQ(OneWireReadScratchpad(s.data(), port_), 0) << c.command;
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE) << c.command;
        EXPECT_LT(Clock::now() - begin, kBounded) << c.command;

        ASSERT_EQ(control(c.undo), "ok") << c.undo;
        ASSERT_TRUE(convertAndRead(s)) << c.undo << ": " << OneWireLastError();
        EXPECT_EQ(celsius(s), 25.0) << c.undo;
    }
}

// The foreign bytes come in batches on the simulator's own timing, so an exchange may fall between two
// batches and succeed. Whatever the timing, a read after a reset that succeeded gives the scratchpad the
// sensor holds, a step that fails says why, every attempt ends within the bounded waits, and the stream
// breaks some of them with status 3. (A read after a failed reset addresses nobody: the idle bus reads
// 0xFF, which is the caller's to refuse.)
TEST_F(Faults, ForeignByteStreamGivesExchangeErrorsAndNoHang) {
    start({"--sensor", "temp=25"});
    Scratchpad held{};
    ASSERT_TRUE(readOnly(held)) << OneWireLastError();
    ASSERT_EQ(control("foreign on"), "ok");
    int exchangeErrors = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto begin = Clock::now();
        Scratchpad s{};
        if (!OneWireResetSkipRom(port_)) {
            // A foreign byte of 0xF0 where the presence echo belongs reads as an empty bus.
            EXPECT_TRUE(OneWireLastError() == OW_ERR_EXCHANGE || OneWireLastError() == OW_ERR_NO_RESPONSE)
                << attempt << ": status " << OneWireLastError();
            exchangeErrors += OneWireLastError() == OW_ERR_EXCHANGE;
        } else if (OneWireReadScratchpad(s.data(), port_)) {
            EXPECT_EQ(s, held) << "attempt " << attempt << ": a scratchpad the sensor does not hold";
        } else {
            EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE) << attempt;
            ++exchangeErrors;
        }
        EXPECT_LT(Clock::now() - begin, kBounded) << attempt;
    }
    EXPECT_GE(exchangeErrors, 1) << "the foreign stream broke none of 20 reads";
    ASSERT_EQ(control("foreign off"), "ok");
    // Bytes of the stream already on their way still spoil the read that meets them.
    Scratchpad s{};
    ASSERT_TRUE(retriedOnExchangeError([&] { return convertAndRead(s); }, 3)) << OneWireLastError();
    EXPECT_EQ(celsius(s), 25.0);
}

TEST_F(Faults, HangUpGivesACleanErrorAtOnceAndTheCloseStillWorks) {
    start({"--sensor", "temp=25"});
    ASSERT_EQ(control("hangup"), "ok");
    const auto begin = Clock::now();
    // The speed change has nothing to set on the dead line; the reset's write is what fails.
    EXPECT_EQ(OneWireReset(port_), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    Scratchpad s{};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(OneWireReadScratchpad(s.data(), port_), 0);
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    }
    EXPECT_LT(Clock::now() - begin, kBounded);
    EXPECT_EQ(OneWireClose(port_), 1);
    port_ = 0;
}

}  // namespace
}  // namespace zorvane::e2e
