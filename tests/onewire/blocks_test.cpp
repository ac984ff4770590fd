// Byte blocks against the simulated adapter: the shape of the burst, the block timeout on the virtual
// clock, the exact echo count, and the caller's buffer left alone on every failure.
#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "tests/support/sim_fixture.h"

namespace zorvane::testing {
namespace {

// Drives OneWireWriteBytes, OneWireReadBytes and OneWireReadScratchpad against the fixture's
// simulated line and checks the result, the status and the bytes on the wire. A test opens the
// default port first and then sets a fault, so the wake-up inside the open runs on a healthy line.
// From there the block goes out as eight characters a byte, the echoes come back on the same line,
// and the call waits for exactly that many. Time is virtual, so waits are measured to the
// microsecond and the tests do not sleep for real.
class BlocksTest : public SimBusTest {
  protected:
    // Puts the virtual clock on a millisecond boundary, so that a wait's start reading and the moment the
    // call starts are microseconds apart and a timeout shows to the microsecond.
    static void alignClockToMs() {
        // At 250,000 ns into a millisecond this moves on by 750,000 ns. On a boundary it moves
        // nothing, as 1,000,000 - 0 would skip a whole millisecond.
        const auto rest = platform::sim::nowNs() % 1'000'000;
        if (rest != 0) platform::sim::advanceNs(1'000'000 - rest);
    }

    // Nothing echoes; the given bytes land on the receive line instead, shortly after the call has
    // flushed its input queue.
    void echoOnly(const std::vector<std::uint8_t>& bytes) {
        // The bus's own echoes have to be off, or they would be counted together with the injected
        // bytes.
        line->bus.faults().silent = true;
        // The delay matters: a byte that is already waiting when the call starts is thrown away by
        // the flush in the resolve step.
        line->inject(bytes, 50'000);
    }
};

TEST_F(BlocksTest, WriteSendsEachByteAsEightSlotCharactersLsbFirstInOneBurst) {
    const auto id = openDefault();
    // 0xCC is the byte that proves the bit order: reversed it would be 0x33, while 0x00, 0xA5 and
    // 0xFF read the same from both ends.
    const std::uint8_t bytes[] = {0xCC, 0x00, 0xA5, 0xFF};
    ASSERT_EQ(OneWireWriteBytes(bytes, 4, id), 1);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(line->sent(), slotsOf({0xCC, 0x00, 0xA5, 0xFF}));
    // Four bytes make 32 echoes. One left unread would be taken for an answer by whoever reads the
    // line next.
    EXPECT_EQ(line->waiting(), 0) << "every echo is read";
}

TEST_F(BlocksTest, ByteFormAndMissingBufferWithCountOneSendTheByte) {
    const auto id = openDefault();
    struct Case {
        const char* what;
        std::function<int()> call;
        std::vector<std::uint8_t> expected;
    };
    // A null buffer is accepted for a write of exactly one byte and stands for 0x00. With any
    // other count it is an argument error, as the next test shows.
    const Case cases[] = {
        {"byte 0x00", [&] { return OneWireWriteBytes(0x00, id); }, slotsOf({0x00})},
        {"byte 0x44", [&] { return OneWireWriteBytes(0x44, id); }, slotsOf({0x44})},
        {"no buffer, count 1", [&] { return OneWireWriteBytes(nullptr, 1, id); }, slotsOf({0x00})},
    };
    for (const auto& c : cases) {
        // The line keeps adding to its record of sent bytes, so without this the second case would
        // compare against 16 slots instead of 8.
        line->clearSent();
        EXPECT_EQ(c.call(), 1) << c.what;
        EXPECT_EQ(OneWireLastError(), OW_OK) << c.what;
        EXPECT_EQ(line->sent(), c.expected) << c.what;
    }
}

TEST_F(BlocksTest, BadArgumentsFailWithStatus6BeforeThePortIsTouched) {
    const auto id = openDefault();
    std::array<std::uint8_t, 16> buffer{};
    struct Case {
        const char* what;
        std::function<int()> call;
    };
    // Counts from 1 to 999,999 are legal, so the cases sit just outside both ends. A read has no
    // use for a null buffer even with count 1, unlike a write.
    const Case cases[] = {
        {"write count 0", [&] { return OneWireWriteBytes(buffer.data(), 0, id); }},
        {"write count -1", [&] { return OneWireWriteBytes(buffer.data(), -1, id); }},
        {"write count 1,000,000", [&] { return OneWireWriteBytes(buffer.data(), 1'000'000, id); }},
        {"write no buffer, count 2", [&] { return OneWireWriteBytes(nullptr, 2, id); }},
        {"write no buffer, count 0", [&] { return OneWireWriteBytes(nullptr, 0, id); }},
        {"read count 0", [&] { return OneWireReadBytes(buffer.data(), 0, id); }},
        {"read count 1,000,000", [&] { return OneWireReadBytes(buffer.data(), 1'000'000, id); }},
        {"read no buffer", [&] { return OneWireReadBytes(nullptr, 1, id); }},
        {"read scratchpad no buffer", [&] { return OneWireReadScratchpad(nullptr, id); }},
    };
    for (const auto& c : cases) {
        line->inject({0x5A});  // a byte the resolve step would flush if it ran
        platform::sim::counters() = {};
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(OneWireLastError(), OW_ERR_ARGUMENT) << c.what;
        EXPECT_TRUE(line->sent().empty()) << c.what;
        // Sending nothing is not enough: a call that polled the port before checking its arguments
        // would show here.
        EXPECT_EQ(platform::sim::counters().polls, 0u) << c.what;
        EXPECT_EQ(line->arrived(), 1u) << c.what << ": the input queue was flushed";
        std::uint8_t drop = 0;
        // Takes the 0x5A out again. Left in place, the next case would find two bytes and its
        // check for exactly one would fail.
        line->read(&drop, 1);
    }
}

TEST_F(BlocksTest, LargestBlockPassesTheArgumentCheck) {
    const auto id = openDefault();
    std::vector<std::uint8_t> buffer(999'999, 0x00);
    line->vanished = true;  // the write moves nothing: the call fails fast, but past the argument check
    EXPECT_EQ(OneWireWriteBytes(buffer.data(), 999'999, id), 0);
    // The status tells the two refusals apart: 999,999 gets as far as the exchange, where
    // 1,000,000 stops with OW_ERR_ARGUMENT.
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
}

TEST_F(BlocksTest, EchoWaitGivesUpAtTheFirstPollThatFindsTheBlockTimeoutElapsed) {
    struct Case {
        std::int32_t count;
        double timeoutMs;  // count * 2 + 36
    };
    // 1 * 2 + 36 = 38, 9 * 2 + 36 = 54 and 31 * 2 + 36 = 98 ms. Three counts pin both the slope
    // and the constant.
    const Case cases[] = {{1, 38}, {9, 54}, {31, 98}};
    const auto id = openDefault();
    // With no echo at all the wait cannot end early, so the time measured is the timeout itself.
    line->bus.faults().silent = true;
    std::array<std::uint8_t, 31> buffer{};
    for (const auto& c : cases) {
        for (bool reading : {false, true}) {
            // Needed before each call, because the previous one leaves the clock at an arbitrary
            // point within a millisecond.
            alignClockToMs();
            const double ms = elapsedMs([&] {
                EXPECT_EQ(reading ? OneWireReadBytes(buffer.data(), c.count, id)
                                  : OneWireWriteBytes(buffer.data(), c.count, id),
                          0);
            });
            EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
            EXPECT_GE(ms, c.timeoutMs) << "count " << c.count << (reading ? " read" : " write");
            // The 0.02 ms allows for the polls around the end of the wait. A wait that ran on for
            // one more millisecond tick would fail.
            EXPECT_LT(ms, c.timeoutMs + 0.02) << "count " << c.count << (reading ? " read" : " write");
        }
    }
}

TEST_F(BlocksTest, EchoWaitEndsAtTheBlockTimeoutFromItsOneStartWhereverTheMillisecondTicks) {
    // A tick may fall between any two readings of the clock. Whichever it is, the wait gives up at the
    // first reading that shows the block timeout passed since the block's own start reading.
    const auto id = openDefault();
    line->bus.faults().silent = true;
    std::array<std::uint8_t, 9> buffer{};
    for (std::int32_t count : {1, 9}) {
        const auto timeoutMs = static_cast<std::uint32_t>(count * 2 + 36);
        for (bool reading : {false, true}) {
            // tickAfter picks the reading after which the millisecond changes: 0 puts the tick
            // right after the first reading, 3 after the fourth.
            for (std::size_t tickAfter = 0; tickAfter < 4; ++tickAfter) {
                alignClockToMs();
                // Half a millisecond in, a tick does not come by itself within the first few
                // readings, so the one forced below is the one under test.
                platform::sim::advanceNs(500'000);
                std::vector<std::uint32_t> readings;
                platform::sim::onClockReading([&](std::uint32_t ms) {
                    readings.push_back(ms);
                    // The clock jumps to the next boundary once the chosen reading is recorded.
                    // With tickAfter 0 and a first reading of 100, the next shows 101; a wait that
                    // took its start from that second reading would end at 155 instead of 154 for
                    // nine bytes.
                    if (readings.size() == tickAfter + 1)
                        platform::sim::advanceNs(1'000'000 - platform::sim::nowNs() % 1'000'000);
                });
                EXPECT_EQ(reading ? OneWireReadBytes(buffer.data(), count, id)
                                  : OneWireWriteBytes(buffer.data(), count, id),
                          0);
                // The hook refers to readings, which dies at the end of this pass, so it has to be
                // removed before then.
                platform::sim::onClockReading(nullptr);
                // front() and the dereferenced maximum below are undefined on an empty vector,
                // hence ASSERT and not EXPECT.
                ASSERT_FALSE(readings.empty());
                const std::uint32_t last = *std::max_element(readings.begin(), readings.end());
                EXPECT_EQ(last - readings.front(), timeoutMs)
                    << "count " << count << (reading ? " read" : " write") << ", tick after reading "
                    << tickAfter;
            }
        }
    }
}

TEST_F(BlocksTest, AShortWriteInEitherDirectionLeavesNoEchoBehindForTheNextCall) {
    std::array<std::uint8_t, 9> buffer{};
    for (bool reading : {false, true}) {
        // The framework has already run SetUp once for this test. Running it again for each
        // direction keeps the write limit of the first pass away from the open in the second.
        SetUp();
        attachDevice();
        const auto id = openDefault();
        // Polls cost 5 ms here, so the echoes of the 40 characters that did go out have arrived by the
        // time the failed call looks at the queue again.
        platform::sim::setPollCostNs(5'000'000);
        // 40 of the 72 characters go out, which is five whole bytes of nine, so there are real
        // echoes that could be left over.
        line->writeLimit = 40;
        EXPECT_EQ(reading ? OneWireReadBytes(buffer.data(), 9, id) : OneWireWriteBytes(buffer.data(), 9, id),
                  0);
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
        // Gives a late echo time to land before the queue is checked, so that an empty queue means
        // there is nothing more to come.
        platform::sim::advanceNs(5'000'000);
        EXPECT_EQ(line->waiting(), 0) << (reading ? "read" : "write");
    }
}

TEST_F(BlocksTest, EchoWaitSurvivesAClockWrapAndSleepsBetweenPollsWithYield) {
    const auto id = openDefault();
    line->bus.faults().silent = true;
    std::array<std::uint8_t, 9> buffer{};
    for (std::uint32_t options : {0u, OW_OPT_YIELD}) {
        OneWireOptions = options;
        // 54 ms after 0xFFFFFFF0 the counter reads 0x26. The unsigned difference is still 54,
        // while comparing with a precomputed deadline of 0x26 would end the wait at once.
        platform::sim::setClockMs(0xFFFF'FFF0u);  // the counter wraps 16 ms into the wait
        platform::sim::counters() = {};
        const double ms = elapsedMs([&] { EXPECT_EQ(OneWireReadBytes(buffer.data(), 9, id), 0); });
        EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
        // The clock is not aligned here, so the start reading may be almost 1 ms old and 54
        // counted ticks may last little more than 53 ms. The upper bound leaves room for a sleep
        // that runs past the timeout.
        EXPECT_GE(ms, 53.0);
        EXPECT_LT(ms, 57.0);
        if (options & OW_OPT_YIELD) {
            // Each sleep is 2 ms long, so covering 54 ms takes at least 54 / 2 = 27 of them.
            EXPECT_EQ(platform::sim::counters().sleptMs, 2 * platform::sim::counters().sleeps);
            EXPECT_GE(platform::sim::counters().sleeps, 27u);
        } else {
            EXPECT_EQ(platform::sim::counters().sleeps, 0u);
        }
    }
}

TEST_F(BlocksTest, ReadDecodesEchoesLsbFirstAndOnlyAnIntact0xFFIsOne) {
    const auto id = openDefault();
    // The echoes read as 1, 0, 0, 1, 0, 1, 1, 1 from bit 0 upwards, which is 0b11101001. 0xFE and
    // 0x7F have lost a single bit at either end and count as 0 just like 0x00.
    echoOnly({0xFF, 0xFE, 0x00, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF});
    std::uint8_t value = 0;
    ASSERT_EQ(OneWireReadBytes(&value, 1, id), 1);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(value, 0b1110'1001);
    EXPECT_EQ(line->sent(), std::vector<std::uint8_t>(8, 0xFF)) << "read slots are 0xFF";
}

TEST_F(BlocksTest, ReadReturnsWhatADeviceDrivesOnTheBus) {
    auto device = attachDevice();
    const auto id = openDefault();
    for (auto b : {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C})
        device->answerByte(static_cast<std::uint8_t>(b));
    std::array<std::uint8_t, 9> bytes{};
    ASSERT_EQ(OneWireReadBytes(bytes.data(), 9, id), 1);
    // Nine differing bytes in a row show a swap of byte order or a slip by one slot, which a
    // uniform pattern would hide.
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 9>{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}));
}

TEST_F(BlocksTest, EchoBlockOneShortFailsWithExchangeErrorAndLeavesTheQueueEmpty) {
    const auto id = openDefault();
    // Nine bytes need 72 echoes, so 71 is the nearest miss.
    echoOnly(std::vector<std::uint8_t>(71, 0xFF));
    std::array<std::uint8_t, 9> buffer{};
    buffer.fill(0xA5);
    const double ms = elapsedMs([&] { EXPECT_EQ(OneWireReadBytes(buffer.data(), 9, id), 0); });
    EXPECT_GE(ms, 53.0) << "71 echoes are not enough to end the wait";
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    EXPECT_EQ(line->waiting(), 0);
    // Although 71 slots could have been decoded, no part of them reaches the caller: the fill
    // pattern survives in all nine bytes.
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 9>{0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5}));

    // The same shortage for a write. The bus is still silent, so the injected bytes are again the
    // only echoes.
    echoOnly(std::vector<std::uint8_t>(71, 0xFF));
    EXPECT_EQ(OneWireWriteBytes(buffer.data(), 9, id), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    EXPECT_EQ(line->waiting(), 0);
}

TEST_F(BlocksTest, AnEchoDoubledEarlyInTheBlockIsASurplusNotAShiftedRead) {
    auto device = attachDevice();
    const auto id = openDefault();
    for (std::uint8_t b : {0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0xAA}) device->answerByte(b);
    // The first read slot echoes twice: 72 echoes wait while the last one is still on the wire.
    line->bus.faults().extraEchoes = 1;
    std::array<std::uint8_t, 9> buffer;
    buffer.fill(0xA5);
    const auto before = buffer;
    // Taking the first 72 of the 73 echoes would shift every bit by one: 0x91 would come back as
    // 0x23 with a success status. The surplus has to fail the call instead.
    EXPECT_EQ(OneWireReadBytes(buffer.data(), 9, id), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(line->waiting(), 0);
}

TEST_F(BlocksTest, AnEchoDoubledInTheCommandBlockSpoilsNoReadThatFollows) {
    auto device = attachDevice();
    const auto id = openDefault();
    for (int i = 0; i < 9; ++i) device->answerByte(0x5A);
    // The command's first slot echoes twice; its last true echo lands in the read block.
    line->bus.faults().extraEchoes = 1;
    std::array<std::uint8_t, 9> buffer;
    buffer.fill(0xA5);
    const auto before = buffer;
    const std::uint8_t command = 0xBE;
    (void)OneWireWriteBytes(&command, 1, id);
    // The command's result is ignored above because this read is what matters: the stray echo
    // would make 73 with its own 72, and decoding them would give shifted data.
    EXPECT_EQ(OneWireReadBytes(buffer.data(), 9, id), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_EXCHANGE);
    EXPECT_EQ(buffer, before);
}

TEST_F(BlocksTest, FailedReadLeavesTheCallersBufferUntouched) {
    // Each row is a name for the message, a change made to the line and the status it must lead
    // to. At a drop rate of one half, all 72 echoes getting through is practically out of the
    // question.
    const LineFault cases[] = {
        {"port closed", [](platform::sim::SimLine&) { OneWireClose(OW_DEFAULT_PORT); }, OW_ERR_NO_PORT},
        {"no echo", [](platform::sim::SimLine& l) { l.bus.faults().silent = true; }, OW_ERR_EXCHANGE},
        {"echo lost", [](platform::sim::SimLine& l) { l.bus.faults().dropRate = 0.5; }, OW_ERR_EXCHANGE},
        {"short write", [](platform::sim::SimLine& l) { l.writeLimit = 40; }, OW_ERR_EXCHANGE},
        {"device gone", [](platform::sim::SimLine& l) { l.vanished = true; }, OW_ERR_EXCHANGE},
    };
    for (const auto& c : cases) {
        // A fresh setup per case, since the faults stay on the line and the first case leaves the
        // port closed.
        SetUp();
        attachDevice();
        const auto id = openDefault();
        // Applied after the open, so that the fault hits the read and not the wake-up.
        c.apply(*line);
        std::array<std::uint8_t, 9> buffer;
        buffer.fill(0xA5);
        const auto before = buffer;
        EXPECT_EQ(OneWireReadBytes(buffer.data(), 9, id), 0) << c.what;
        EXPECT_EQ(OneWireLastError(), c.status) << c.what;
        EXPECT_EQ(buffer, before) << c.what;
    }
}

}  // namespace
}  // namespace zorvane::testing
