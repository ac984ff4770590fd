// A fixture that builds a simulated adapter on "COM1" for one test and leaves nothing behind: the lines,
// the link's options and default slot are reset around every test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "onewire/onewire.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/sim/sim_line.h"
#include "sim/scripted_device.h"

namespace zorvane::testing {

class SimBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::sim::removeAllLines();
        platform::sim::setPollCostNs(2000);
        OneWireOptions = 0;
        OneWireSetDefaultPort(OW_NO_PORT);
        line = std::make_shared<platform::sim::SimLine>();
        platform::sim::addLine("COM1", line);
    }

    void TearDown() override {
        platform::sim::removeAllLines();
        OneWireOptions = 0;
        OneWireSetDefaultPort(OW_NO_PORT);
    }

    // Attaches a scripted device (presence on by default) and returns it.
    std::shared_ptr<sim::ScriptedDevice> attachDevice(bool presence = true) {
        auto d = std::make_shared<sim::ScriptedDevice>(presence);
        line->bus.attach(d);
        return d;
    }

    // Opens COM1 on the alias and forgets what the open did on the line.
    std::int32_t openDefault() {
        const auto id = static_cast<std::int32_t>(OneWireOpen("COM1", OW_DEFAULT_PORT));
        line->clearEvents();
        line->clearSent();
        platform::sim::counters() = {};
        return id;
    }

    // Milliseconds of virtual time `fn` takes.
    template <class Fn>
    double elapsedMs(Fn&& fn) {
        const auto start = platform::sim::nowNs();
        fn();
        return static_cast<double>(platform::sim::nowNs() - start) / 1e6;
    }

    // What the link's own 1 ms clock counts while `fn` runs: its waits end on this counter.
    template <class Fn>
    std::uint32_t clockTicks(Fn&& fn) {
        const auto start = platform::clockMs();
        fn();
        return platform::clockMs() - start;
    }

    std::shared_ptr<platform::sim::SimLine> line;
};

}  // namespace zorvane::testing
