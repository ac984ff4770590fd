// Port control: status texts, open/close/resolve on the three kinds of identifier, the default-port slot,
// the speed change and the DTR/RTS levels seen on the simulated line.
#include <climits>
#include <cstring>
#include <thread>

#include "tests/support/sim_fixture.h"

namespace zorvane::testing {
namespace {

using Kind = platform::sim::LineEvent::Kind;

// Checks how ports are opened, resolved, closed and switched in speed, through the status register
// and the events the simulated line records. A port is named by a fixed number, by a fresh
// identifier, or by the alias OW_DEFAULT_PORT, which stands for whatever the default-port slot
// holds. Opening through the alias fills the slot and closing through it empties it, while the
// other forms leave it alone. The last part repeats one life of a port, from open through reset to
// close, for four line options and checks the DTR and RTS levels at each stage.
class PortTest : public SimBusTest {
  protected:
    // A second adapter on "COM2".
    std::shared_ptr<platform::sim::SimLine> addCom2() {
        auto l = std::make_shared<platform::sim::SimLine>();
        // Registered under its name but not opened; the link finds it when a test opens "COM2".
        platform::sim::addLine("COM2", l);
        return l;
    }

    // Leaves status 1 in the register.
    static void failOnPurpose() { (void)OneWireClose(OW_DEFAULT_PORT); }
};

TEST(StatusText, EveryCodeHasItsMessageAndOthersAreEmpty) {
    const struct {
        std::int32_t code;
        const char* text;
    } cases[] = {
        {OW_OK, "Нет ошибок"},
        {OW_ERR_NO_PORT, "Нет открытого COM порта"},
        {OW_ERR_NO_RESPONSE, "Нет ответа от '1-Wire' устройств"},
        {OW_ERR_EXCHANGE, "Ошибка обмена данными"},
        {OW_ERR_SPEED, "Ошибка изменения скорости порта"},
        {OW_ERR_SEARCH, "Ошибка при поиске '1-Wire' устройств"},
        {OW_ERR_ARGUMENT, "Ошибка в аргументе функции"},
        {OW_ERR_NO_DATA, "Нет данных"},
        {8, ""},
        {-1, ""},
        {INT_MIN, ""},
        {INT_MAX, ""},
    };
    // EXPECT_STREQ tells a null pointer from an empty string, so unknown codes must give a real
    // empty text.
    for (const auto& c : cases) EXPECT_STREQ(OneWireErrorText(c.code), c.text) << "code " << c.code;
}

TEST_F(PortTest, LastStatusIsKeptPerThreadAndStartsAtZero) {
    failOnPurpose();
    ASSERT_EQ(OneWireLastError(), OW_ERR_NO_PORT);
    // -1 is not a status the link uses, so a value the thread failed to write would show.
    std::int32_t seenInNewThread = -1;
    std::int32_t seenAfterOwnCall = -1;
    std::thread([&] {
        seenInNewThread = OneWireLastError();
        (void)OneWireOpen("COM3", 1000);
        seenAfterOwnCall = OneWireLastError();
    }).join();
    EXPECT_EQ(seenInNewThread, OW_OK);
    EXPECT_EQ(seenAfterOwnCall, OW_ERR_ARGUMENT);
    // The argument error in the other thread must not have replaced this thread's own status.
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT);
}

TEST_F(PortTest, OpenWithAPortValueOutsideTheRangeFailsAndClosesNothing) {
    const auto id = openDefault();
    // Values next to the legal ones and the extremes of the type. OW_NO_PORT is a result and not
    // something a port can be opened as.
    for (std::int32_t bad : {1000, -3, OW_NO_PORT, -11, INT_MIN, INT_MAX}) {
        EXPECT_EQ(OneWireOpen("COM1", bad), 0) << bad;
        EXPECT_EQ(OneWireLastError(), OW_ERR_ARGUMENT) << bad;
    }
    EXPECT_TRUE(line->isOpen());
    EXPECT_EQ(OneWireGetDefaultPort(), id);
    // No event at all means the default port was not closed and reopened on the way to the error.
    EXPECT_TRUE(line->events().empty());
}

TEST_F(PortTest, OpenOnTheAliasWithAnEmptySlotReturnsTheNewIdentifier) {
    attachDevice();
    const auto id = OneWireOpen("COM1", OW_DEFAULT_PORT);
    EXPECT_GE(id, platform::kFirstFreshPort);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(OneWireGetDefaultPort(), id);
    EXPECT_TRUE(line->isOpen());
    EXPECT_EQ(line->baud(), OW_DATA_SPEED);
    EXPECT_EQ(line->arrived(), 0u);  // the wake-up's echoes were read or flushed
}

TEST_F(PortTest, OpenOnTheAliasOfAnUnknownNameClosesThePreviousDefaultPort) {
    openDefault();
    EXPECT_EQ(OneWireOpen("COM9", OW_DEFAULT_PORT), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT);
    // The old port is closed before the new name is tried, so a failed open leaves the slot empty
    // and does not fall back to the old port.
    EXPECT_EQ(OneWireGetDefaultPort(), OW_NO_PORT);
    EXPECT_FALSE(line->isOpen());
    EXPECT_FALSE(line->dtr());
    EXPECT_FALSE(line->rts());
    EXPECT_EQ(OneWireResolvePort(OW_DEFAULT_PORT), OW_NO_PORT);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT);
}

TEST_F(PortTest, ReopeningTheAliasMovesItToTheNewPortAfterClosingTheOld) {
    auto com2 = addCom2();
    const auto first = openDefault();
    const auto second = OneWireOpen("COM2", OW_DEFAULT_PORT);
    ASSERT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(OneWireGetDefaultPort(), second);
    EXPECT_FALSE(line->isOpen());
    ASSERT_FALSE(line->events().empty());
    EXPECT_EQ(line->events().back().kind, Kind::close);
    // Equal times are allowed, because the virtual clock need not move between the close and the
    // open.
    EXPECT_LE(line->events().back().atNs, com2->events().front().atNs);  // old closed before new opened
    EXPECT_TRUE(com2->isOpen());
}

TEST_F(PortTest, NumberedPortKeepsItsNumberAndReturnsTheOsHandle) {
    const auto handle = OneWireOpen("COM1", 7);
    ASSERT_NE(handle, 0);
    // The return value is the system's handle and serves as a sign of success. Later calls go on
    // using 7.
    EXPECT_NE(handle, 7);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(OneWireGetDefaultPort(), OW_NO_PORT);
    EXPECT_EQ(OneWireResolvePort(7), 7);
    EXPECT_EQ(OneWireLastError(), OW_OK);

    // Opening another name under the same number closes the first port.
    auto com2 = addCom2();
    // The number is reused as it is, without a close by the caller in between.
    EXPECT_NE(OneWireOpen("COM2", 7), 0);
    EXPECT_FALSE(line->isOpen());
    EXPECT_TRUE(com2->isOpen());
    EXPECT_EQ(OneWireClose(7), 1);
    EXPECT_FALSE(com2->isOpen());
}

TEST_F(PortTest, PortNumberZeroIsAnOrdinaryNumber) {
    // The open returns a handle even for port 0, so a result of 0 still means failure.
    ASSERT_NE(OneWireOpen("COM1", 0), 0);
    EXPECT_EQ(OneWireResolvePort(0), 0);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(OneWireClose(0), 1);
}

TEST_F(PortTest, AnyPortHandsOutFreshIdentifiersAndLeavesTheSlotAlone) {
    auto com2 = addCom2();
    const auto a = OneWireOpen("COM1", OW_ANY_PORT);
    const auto b = OneWireOpen("COM2", OW_ANY_PORT);
    EXPECT_GE(a, platform::kFirstFreshPort);
    EXPECT_GE(b, platform::kFirstFreshPort);
    EXPECT_NE(a, b);
    // Ports opened this way have to be addressed by the returned identifier, as the alias does not
    // lead to them.
    EXPECT_EQ(OneWireGetDefaultPort(), OW_NO_PORT);
}

TEST_F(PortTest, ASecondOpenOfAPortInUseFails) {
    openDefault();
    EXPECT_EQ(OneWireOpen("COM1", OW_ANY_PORT), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT);
    // The failed attempt must leave the first owner's port open.
    EXPECT_TRUE(line->isOpen());
}

TEST_F(PortTest, WakeUpWithNothingEchoingEndsAfterItsFirstSlot) {
    line->bus.faults().silent = true;
    std::intptr_t id = 0;
    const auto ticks = clockTicks([&] { id = OneWireOpen("COM1", OW_DEFAULT_PORT); });
    // A line without echoes does not make the open fail; the wake-up ends early and its outcome is
    // dropped.
    EXPECT_NE(id, 0);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(line->sent(), std::vector<std::uint8_t>{0xFF});
    // The wait for a single slot is 36 ms, against the 38 ms of a one-byte block.
    EXPECT_EQ(ticks, 20u + 36u);  // the settle time, then the first slot's echo wait
}

TEST_F(PortTest, WakeUpSendsOneByteOfReadSlots) {
    auto device = attachDevice();
    // An answer of zeros makes the echoes differ from the 0xFF sent, and the open must still
    // report success.
    device->answerByte(0x00);  // whatever it reads is ignored
    ASSERT_NE(OneWireOpen("COM1", OW_DEFAULT_PORT), 0);
    EXPECT_EQ(line->sent(), std::vector<std::uint8_t>(8, 0xFF));
    EXPECT_EQ(OneWireLastError(), OW_OK);
}

TEST_F(PortTest, CloseOfAnEmptyOrAlreadyClosedAliasReportsNoPort) {
    EXPECT_EQ(OneWireClose(OW_DEFAULT_PORT), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT);
    openDefault();
    EXPECT_EQ(OneWireClose(OW_DEFAULT_PORT), 1);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(OneWireGetDefaultPort(), OW_NO_PORT);
    // The first close emptied the slot, so the alias now leads nowhere and closing again is an
    // error.
    EXPECT_EQ(OneWireClose(OW_DEFAULT_PORT), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT);
}

TEST_F(PortTest, SlotKeepsAnIdentifierClosedThroughItselfUntilTheNextOpen) {
    const auto id = openDefault();
    EXPECT_EQ(OneWireClose(id), 1);
    // Closing by identifier leaves the slot as it is, so a filled slot does not prove that the
    // port is open.
    EXPECT_EQ(OneWireGetDefaultPort(), id);
    // The stale identifier still comes back from the resolve; the failure shows in the status
    // alone.
    EXPECT_EQ(OneWireResolvePort(OW_DEFAULT_PORT), id);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT);
    EXPECT_NE(OneWireOpen("COM1", OW_DEFAULT_PORT), 0);
    // A reopened port gets a new identifier, so an old one kept by a caller does not come to life
    // again.
    EXPECT_NE(OneWireGetDefaultPort(), id);
}

TEST_F(PortTest, ResolveFlushesTheInputOfAnOpenPort) {
    const auto id = openDefault();
    line->inject({1, 2, 3});
    EXPECT_EQ(OneWireResolvePort(OW_DEFAULT_PORT), id);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(line->arrived(), 0u);
}

TEST_F(PortTest, ResolveOfAnyIdentifierThatIsNotOpenReportsNoPort) {
    for (std::int32_t port : {0, 5, 999, 1000, OW_ANY_PORT, OW_NO_PORT, INT_MIN, INT_MAX}) {
        // Anything but the alias comes back unchanged even when it is not open, so callers must
        // look at the status and not at the result.
        EXPECT_EQ(OneWireResolvePort(port), port);
        EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT) << port;
    }
    EXPECT_EQ(OneWireResolvePort(OW_DEFAULT_PORT), OW_NO_PORT);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_PORT);
}

TEST_F(PortTest, SetSpeedOnAPortThatIsNotOpenKeepsThePreviousStatus) {
    const auto id = openDefault();
    (void)OneWireOpen("COM1", 1000);  // status 6
    // id + 1 has not been handed out. The call reports failure by its result alone, so the
    // argument error from the open above must still stand.
    EXPECT_EQ(OneWireSetSpeed(id + 1, OW_RESET_SPEED), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_ARGUMENT);
}

TEST_F(PortTest, SetSpeedChangesTheRateOrReportsItsRefusal) {
    const auto id = openDefault();
    EXPECT_EQ(OneWireSetSpeed(id, OW_RESET_SPEED), 1);
    EXPECT_EQ(line->baud(), OW_RESET_SPEED);
    line->refuseSpeed = true;
    EXPECT_EQ(OneWireSetSpeed(id, OW_DATA_SPEED), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_SPEED);
    // A refused change leaves the old rate in force, so later traffic would still run at the reset
    // speed.
    EXPECT_EQ(line->baud(), OW_RESET_SPEED);
}

TEST_F(PortTest, APortThatRefusesModemLinesStillOpens) {
    line->refuseModemLines = true;  // a pseudo-terminal does
    EXPECT_NE(OneWireOpen("COM1", OW_DEFAULT_PORT), 0);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(OneWireClose(OW_DEFAULT_PORT), 1);
}

// DTR and RTS through a whole life: open, a reset (two speed changes), close, for each line option.
struct LineCase {
    std::uint32_t options;
    bool touchesLines;
    // The level of both lines while the port is open. It is read only if touchesLines is set.
    bool active;
    // The pause after driving the lines, which falls to 0 when they are left alone.
    double settleMs;
};

class LineLevelTest : public SimBusTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineLevelTest, LinesSitAtTheActiveLevelWhileOpenAndTheClosedLevelAfter) {
    const auto& c = GetParam();
    OneWireOptions = c.options;
    attachDevice();
    // Start from the opposite of what the link will drive, so untouched lines show.
    const bool initial = c.touchesLines ? !c.active : true;
    // Uses the simulated line directly, not the link, to set the starting levels; the events this
    // makes are cleared so that they are not taken for the link's.
    line->open();
    (void)line->setDtr(initial);
    (void)line->setRts(initial);
    line->close();
    line->clearEvents();

    const double openMs = elapsedMs([] { ASSERT_NE(OneWireOpen("COM1", OW_DEFAULT_PORT), 0); });
    EXPECT_GE(openMs, c.settleMs);
    EXPECT_LT(openMs, c.settleMs + 2.0);  // the wake-up byte with an echoing adapter is under 1 ms

    std::vector<Kind> lineKinds;
    // Opening records other events too, so the line changes are picked out. Their order is kept
    // and must be DTR, then RTS.
    for (const auto& e : line->events())
        if (e.kind == Kind::dtr || e.kind == Kind::rts) lineKinds.push_back(e.kind);
    if (c.touchesLines) {
        EXPECT_EQ(lineKinds, (std::vector<Kind>{Kind::dtr, Kind::rts}));
        EXPECT_EQ(line->dtr(), c.active);
        EXPECT_EQ(line->rts(), c.active);
    } else {
        EXPECT_TRUE(lineKinds.empty());
    }

    line->clearEvents();
    EXPECT_EQ(OneWireReset(OW_DEFAULT_PORT), 1);
    std::vector<std::uint32_t> speeds;
    for (const auto& e : line->events()) {
        // A reset may do nothing but change speed; a DTR or RTS event here would disturb the level
        // held while open.
        ASSERT_EQ(e.kind, Kind::speed);
        speeds.push_back(e.value);
        // Each event carries the levels at its moment, so a dip during a speed change shows even
        // if the level is back at the end.
        EXPECT_EQ(e.dtr, c.touchesLines ? c.active : initial);
        EXPECT_EQ(e.rts, c.touchesLines ? c.active : initial);
    }
    EXPECT_EQ(speeds, (std::vector<std::uint32_t>{OW_RESET_SPEED, OW_DATA_SPEED}));

    line->clearEvents();
    EXPECT_EQ(OneWireClose(OW_DEFAULT_PORT), 1);
    const auto& closing = line->events();
    ASSERT_FALSE(closing.empty());
    EXPECT_EQ(closing.back().kind, Kind::close);
    if (c.touchesLines) {
        // DTR, RTS and then the close itself: the lines have to be moved while the port is still
        // open.
        ASSERT_EQ(closing.size(), 3u);
        EXPECT_EQ(closing[0].kind, Kind::dtr);
        EXPECT_EQ(closing[1].kind, Kind::rts);
        EXPECT_EQ(line->dtr(), !c.active);
        EXPECT_EQ(line->rts(), !c.active);
        EXPECT_EQ(closing[0].atNs, closing[2].atNs);  // no delay before the close
    } else {
        // With the lines left alone the close is the only event, and the level from before the
        // open is still there.
        EXPECT_EQ(closing.size(), 1u);
        EXPECT_EQ(line->dtr(), initial);
    }
}

// The four combinations of the two options. OW_OPT_KEEP_LINES wins over OW_OPT_INVERT_LINES: with
// both set the lines are not touched and there is no settle time.
INSTANTIATE_TEST_SUITE_P(
    Options, LineLevelTest,
    ::testing::Values(LineCase{0, true, true, 20.0}, LineCase{OW_OPT_INVERT_LINES, true, false, 20.0},
                      LineCase{OW_OPT_KEEP_LINES, false, true, 0.0},
                      LineCase{OW_OPT_KEEP_LINES | OW_OPT_INVERT_LINES, false, false, 0.0}));

}  // namespace
}  // namespace zorvane::testing
