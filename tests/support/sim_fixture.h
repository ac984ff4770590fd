// A fixture that builds a simulated adapter on "COM1" for one test and leaves nothing behind: the lines,
// the link's options and default slot are reset around every test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "onewire/onewire.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/sim/sim_line.h"
#include "sim/ds18b20.h"
#include "sim/scripted_device.h"

namespace zorvane::testing {

// The slot characters of bytes as the link sends them: eight per byte, LSB first, 0xFF for a 1.
inline std::vector<std::uint8_t> slotsOf(std::initializer_list<std::uint8_t> bytes) {
    std::vector<std::uint8_t> slots;
    for (auto b : bytes)
        for (int k = 0; k < 8; ++k) slots.push_back(((b >> k) & 1) ? 0xFF : 0x00);
    return slots;
}

// No lines, no open ports, the link's options 0 and its default slot empty: how every test starts and
// what it leaves behind.
inline void resetSimulatedLink() {
    platform::sim::removeAllLines();
    platform::sim::setPollCostNs(2000);
    platform::sim::onClockReading(nullptr);
    OneWireOptions = 0;
    OneWireSetDefaultPort(OW_NO_PORT);
}

// A fault switched on a line, and the status the link must report for it.
struct LineFault {
    const char* what;
    std::function<void(platform::sim::SimLine&)> apply;
    std::int32_t status;
};

class SimBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetSimulatedLink();
        line = std::make_shared<platform::sim::SimLine>();
        platform::sim::addLine("COM1", line);
    }

    void TearDown() override { resetSimulatedLink(); }

    // Attaches a thermometer with the serial number `serial` measuring `celsius`, and returns it.
    std::shared_ptr<sim::Ds18b20> addSensor(std::uint64_t serial, double celsius) {
        auto sensor = std::make_shared<sim::Ds18b20>(sim::makeRom(serial));
        sensor->setTemperature(celsius);
        line->bus.attach(sensor);
        return sensor;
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
