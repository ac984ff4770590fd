// Two simulated adapters, "COM1" and "COM2", each with a thermometer on its bus, and a measurement cycle
// whose ticks are one virtual second apart. Lines, the link's options and its default slot are reset
// around every test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/cycle.h"
#include "onewire/onewire.h"
#include "platform/sim/sim_line.h"
#include "sim/ds18b20.h"
#include "tests/support/sim_fixture.h"

namespace zorvane::testing {

class CycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetSimulatedLink();
        cycle = app::MeasurementCycle{};
        field.clear();
        OneWireOptions = 0x7;  // prepareLink() must clear whatever was there
        app::prepareLink();
        com1 = addAdapter("COM1", sensor1, 0x0000'0000'0101);
        com2 = addAdapter("COM2", sensor2, 0x0000'0000'0202);
    }

    void TearDown() override { resetSimulatedLink(); }

    // One timer tick, and what the field shows after it; the next tick comes a second later, time enough
    // for any conversion.
    std::string tick() {
        const auto shown = cycle.tick();
        fieldKept = !shown;
        if (shown) field = *shown;
        platform::sim::advanceNs(kTimerPeriodNs);
        return field;
    }

    static constexpr std::uint64_t kTimerPeriodNs = 1'000'000'000;

    app::MeasurementCycle cycle;
    std::string field;       // the temperature field as the window keeps it
    bool fieldKept = false;  // the last tick left the field as it was
    std::shared_ptr<sim::Ds18b20> sensor1, sensor2;
    std::shared_ptr<platform::sim::SimLine> com1, com2;

  private:
    static std::shared_ptr<platform::sim::SimLine> addAdapter(const char* name,
                                                              std::shared_ptr<sim::Ds18b20>& sensor,
                                                              std::uint64_t serial) {
        auto line = std::make_shared<platform::sim::SimLine>();
        sensor = std::make_shared<sim::Ds18b20>(sim::makeRom(serial));
        line->bus.attach(sensor);
        platform::sim::addLine(name, line);
        return line;
    }
};

// The messages the user sees.
inline constexpr const char* kNoPort = "Нет открытого COM порта";
inline constexpr const char* kNoResponse = "Нет ответа от '1-Wire' устройств";
inline constexpr const char* kExchange = "Ошибка обмена данными";
inline constexpr const char* kSpeed = "Ошибка изменения скорости порта";

}  // namespace zorvane::testing
