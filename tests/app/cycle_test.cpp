// The measurement cycle against simulated adapters: what each tick shows, and in which order the port,
// the readings and the messages follow one another.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/port_opener.h"
#include "sim/scripted_device.h"
#include "tests/app/cycle_fixture.h"
#include "tests/support/datasheet_table.h"

namespace zorvane::testing {
namespace {

using platform::sim::LineEvent;

TEST_F(CycleTest, StartEmptiesTheDefaultSlotAndClearsTheOptions) {
    EXPECT_EQ(OneWireGetDefaultPort(), OW_NO_PORT);
    EXPECT_EQ(OneWireOptions, 0u);
}

TEST_F(CycleTest, BeforeAnyPortIsChosenEveryTickShowsNoOpenPort) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tick(), kNoPort) << "tick " << i;
    EXPECT_TRUE(com1->events().empty());
    EXPECT_TRUE(com2->events().empty());
}

// Every reset pulse goes out at 9600 baud: one speed change to it per reset.
int resetsOn(const platform::sim::SimLine& line) {
    int resets = 0;
    for (const auto& e : line.events())
        resets += e.kind == LineEvent::Kind::speed && e.value == OW_RESET_SPEED;
    return resets;
}

TEST_F(CycleTest, APendingStatusDelaysTheFirstReadingByOneTick) {
    sensor1->setRawTemperature(0x0191);
    EXPECT_EQ(tick(), kNoPort);
    app::choosePort("COM1");
    com1->clearEvents();
    EXPECT_EQ(tick(), kNoPort);  // the status of the tick before, while the first conversion starts
    EXPECT_EQ(resetsOn(*com1), 1) << "a tick with a status pending must skip the reading";
    com1->clearEvents();
    EXPECT_EQ(tick(), "25.1");
    EXPECT_EQ(resetsOn(*com1), 2);
}

// The first tick learns the code it reads by a Read ROM of its own: one reset more on that tick only.
TEST_F(CycleTest, APortChosenBeforeTheFirstTickIsReadAtOnce) {
    sensor1->setRawTemperature(0x0191);
    app::choosePort("COM1");
    com1->clearEvents();
    EXPECT_EQ(tick(), "85.0");  // the power-on scratchpad: nothing has converted yet
    EXPECT_EQ(resetsOn(*com1), 3);
    com1->clearEvents();
    EXPECT_EQ(tick(), "25.1");
    EXPECT_EQ(resetsOn(*com1), 2);
    EXPECT_EQ(tick(), "25.1");
}

TEST_F(CycleTest, DatasheetCountsShowTheirTexts) {
    app::choosePort("COM1");
    for (const auto& c : kDatasheetTable) {
        sensor1->setRawTemperature(static_cast<std::int16_t>(c.raw));
        tick();  // reads the conversion started before the new temperature was set
        EXPECT_EQ(tick(), c.text) << std::hex << c.raw;
    }
}

TEST_F(CycleTest, UnpluggedSensorShowsNoResponseAndTheReadingReturnsOneTickAfterTheReplug) {
    sensor1->setRawTemperature(0x0191);
    app::choosePort("COM1");
    tick();
    ASSERT_EQ(tick(), "25.1");

    sensor1->unplug();
    EXPECT_EQ(tick(), kNoResponse);
    EXPECT_EQ(tick(), kNoResponse);

    sensor1->plugIn();
    sensor1->setRawTemperature(static_cast<std::int16_t>(0xFF5E));
    EXPECT_EQ(tick(), kNoResponse);  // the failed start of the tick before; this one starts a conversion
    EXPECT_EQ(tick(), "-10.1");
}

// Both lines are cleared and the port closed, in that order, and nothing else happens on the old line.
void expectClosedLevelThenClose(const platform::sim::SimLine& line) {
    const auto& events = line.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, LineEvent::Kind::dtr);
    EXPECT_EQ(events[0].value, 0u);
    EXPECT_EQ(events[1].kind, LineEvent::Kind::rts);
    EXPECT_EQ(events[1].value, 0u);
    EXPECT_EQ(events[2].kind, LineEvent::Kind::close);
    EXPECT_FALSE(events[2].dtr);
    EXPECT_FALSE(events[2].rts);
    EXPECT_FALSE(line.isOpen());
}

TEST_F(CycleTest, ChoosingAnotherEntryClosesTheOldPortAndReadsTheNewOneAtOnce) {
    sensor1->setRawTemperature(0x0191);
    sensor2->setRawTemperature(static_cast<std::int16_t>(0xFC90));
    app::choosePort("COM1");
    tick();
    ASSERT_EQ(tick(), "25.1");

    com1->clearEvents();
    app::choosePort("COM2");
    expectClosedLevelThenClose(*com1);
    EXPECT_TRUE(com2->isOpen());
    EXPECT_TRUE(com2->dtr());
    EXPECT_TRUE(com2->rts());

    EXPECT_EQ(tick(), "85.0");  // whatever COM2's sensor held: the conversion was started on COM1
    EXPECT_EQ(tick(), "-55.0");
    EXPECT_TRUE(com1->events().size() == 3u) << "the old line stays untouched";
}

// The simulated port opens for exclusive use, so reopening the same name works only when the close
// comes first.
TEST_F(CycleTest, ChoosingTheSameEntryAgainReopensIt) {
    sensor1->setRawTemperature(0x0191);
    app::choosePort("COM1");
    tick();
    ASSERT_EQ(tick(), "25.1");
    com1->clearEvents();
    app::choosePort("COM1");
    ASSERT_GE(com1->events().size(), 4u);
    EXPECT_EQ(com1->events()[2].kind, LineEvent::Kind::close);
    EXPECT_EQ(com1->events()[3].kind, LineEvent::Kind::open);
    EXPECT_TRUE(com1->isOpen());
    EXPECT_EQ(tick(), "25.1");
}

TEST_F(CycleTest, AnEntryThatCannotOpenClosesTheOldPortAndShowsNoOpenPort) {
    app::choosePort("COM1");
    tick();
    com1->clearEvents();
    app::choosePort("COM3");  // no such adapter
    expectClosedLevelThenClose(*com1);
    EXPECT_EQ(OneWireGetDefaultPort(), OW_NO_PORT);
    EXPECT_EQ(tick(), kNoPort);
    EXPECT_EQ(tick(), kNoPort);
}

// Reads that cannot be a temperature, and ports that fail, each show their message on the first tick.
TEST_F(CycleTest, FaultsShowTheirMessageInPlaceOfAReading) {
    struct Case {
        const char* name;
        std::function<void(sim::Ds18b20&, platform::sim::SimLine&)> arrange;
        const char* shown;
        bool badRomCode = false;  // shown as a Read ROM code that failed its CRC: several devices, maybe
    };
    const std::vector<Case> cases{
        {"scratchpad CRC does not match",
         [](sim::Ds18b20& sensor, platform::sim::SimLine&) {
             auto bytes = sensor.scratchpad();
             bytes[0] ^= 0x01;  // 85.0 becomes 85.1 without its CRC following
             sensor.setScratchpadBytes(bytes);
         },
         kExchange},
        {"nothing drives the bus during the read: nine 0xFF",
         [](sim::Ds18b20& sensor, platform::sim::SimLine& line) {
             line.bus.detach(&sensor);
             line.bus.attach(std::make_shared<sim::ScriptedDevice>(true));  // answers resets, sends nothing
         },
         kExchange},
        {"bus held low: nine zero bytes, whose CRC matches",
         [](sim::Ds18b20&, platform::sim::SimLine& line) { line.bus.faults().holdLow = true; }, kExchange},
        {"the adapter's receive line is dead",
         [](sim::Ds18b20&, platform::sim::SimLine& line) { line.bus.faults().silent = true; }, kExchange},
        {"the port refuses the reset speed",
         [](sim::Ds18b20&, platform::sim::SimLine& line) { line.refuseSpeed = true; }, kSpeed},
        {"two sensors answer Read ROM together",
         [](sim::Ds18b20&, platform::sim::SimLine& line) {
             line.bus.attach(std::make_shared<sim::Ds18b20>(sim::makeRom(0x0000'0000'0303)));
         },
         kExchange, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(*sensor1, *com1);
        app::choosePort("COM1");
        EXPECT_EQ(tick(), c.shown);
        EXPECT_EQ(cycle.showsBadRomCode(), c.badRomCode);
    }
}

// A port another program holds does not open; opened again before each tick, it reads once it is free,
// with the ticks of a port chosen at that moment, and is opened no more after that.
TEST_F(CycleTest, APortHeldElsewhereIsOpenedAgainBeforeEachTickUntilItIsFree) {
    sensor1->setRawTemperature(0x0191);
    const std::intptr_t held = OneWireOpen("COM1", OW_ANY_PORT);
    ASSERT_NE(held, 0);
    app::PortOpener opener;
    int opens = 0;
    opener.setOpen([&opens](const std::string& name) {
        ++opens;
        return app::choosePort(name.c_str());
    });
    const auto tickAfterRetry = [&] {
        opener.retry();
        return tick();
    };
    opener.open("COM1");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tickAfterRetry(), kNoPort) << "tick " << i;
    EXPECT_EQ(opens, 4);

    ASSERT_EQ(OneWireClose(static_cast<std::int32_t>(held)), 1);
    EXPECT_EQ(tickAfterRetry(), kNoPort);  // the status pending from the tick before, as after a choice
    EXPECT_EQ(tickAfterRetry(), "25.1");
    EXPECT_EQ(tickAfterRetry(), "25.1");
    EXPECT_EQ(opens, 5) << "an open that succeeded is not repeated";
    EXPECT_TRUE(com1->isOpen());

    // A later choice that fails is retried in its turn; one that succeeds ends the retries.
    opener.open("COM3");
    EXPECT_EQ(tickAfterRetry(), kNoPort);
    EXPECT_EQ(opens, 7);
    opener.open("COM2");
    tickAfterRetry();
    tickAfterRetry();
    EXPECT_EQ(opens, 8);
}

TEST_F(CycleTest, AnAdapterUnpluggedWhileChosenShowsTheExchangeErrorOnEveryTick) {
    sensor1->setRawTemperature(0x0191);
    app::choosePort("COM1");
    tick();
    ASSERT_EQ(tick(), "25.1");

    com1->vanished = true;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tick(), kExchange) << "tick " << i;
}

TEST_F(CycleTest, AReadRejectedForItsCrcDoesNotStopTheNextReading) {
    sensor1->setRawTemperature(0x00A2);
    auto bytes = sensor1->scratchpad();
    bytes[8] ^= 0xFF;
    sensor1->setScratchpadBytes(bytes);
    app::choosePort("COM1");
    EXPECT_EQ(tick(), kExchange);
    EXPECT_EQ(tick(), "10.1");
}

}  // namespace
}  // namespace zorvane::testing
