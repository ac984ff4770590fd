// The thermometers zorvane-sim puts on its bus: built from the --sensor setups, each either at a fixed
// temperature or following a slowly drifting room temperature, and each can be unplugged and replugged or
// given a fault that strikes at one step of an exchange.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/ds18b20.h"
#include "sim/step_fault.h"
#include "tools/sim/args.h"

namespace zorvane::simtool {

class Sensors {
  public:
    // Builds the sensors of `options` (one drifting sensor when none is given and --no-sensor is not) and
    // attaches them to `bus`.
    Sensors(const Options& options, sim::Bus& bus);

    std::size_t size() const { return sensors_.size(); }
    const sim::Ds18b20& at(std::size_t index) const { return *sensors_[index].device; }

    // The sensor a control command names: its 1-based position or its ROM as 16 hex digits.
    std::optional<std::size_t> find(const std::string& token) const;

    void setCelsius(std::size_t index, double celsius);
    void drift(std::size_t index);  // back to the room temperature
    void unplug(std::size_t index);
    void replug(std::size_t index);
    // A brief power loss: the sensor forgets a running conversion and reads 85.0 °C until it converts.
    void glitch(std::size_t index);
    // Arms `fault` on the sensor, replacing one armed before; disarm ends a silence or noise it caused.
    void arm(std::size_t index, const sim::StepFault& fault);
    void disarm(std::size_t index);
    void disarmAll();

    // Moves every drifting sensor's temperature to where the room is `seconds` after start.
    void update(double seconds);

    // The room temperature `seconds` after start: 22..24 °C over a two-minute period, so a reading shown
    // with one decimal changes every few seconds.
    static double roomCelsius(double seconds, double phase);

  private:
    struct Sensor {
        std::shared_ptr<sim::Ds18b20> device;
        std::shared_ptr<sim::StepFaultDevice> onBus;  // the device as the bus sees it
        std::optional<double> fixedCelsius;
        double phase;
    };
    std::vector<Sensor> sensors_;
};

}  // namespace zorvane::simtool
