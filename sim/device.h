// Something on the simulated 1-Wire bus. The bus calls it once per reset pulse and once per time slot,
// and tells it how much time passed, so a thermometer can finish a conversion.
#pragma once

#include <cstdint>

namespace zorvane::sim {

class Device {
  public:
    virtual ~Device() = default;

    // A reset pulse ended; true when the device answers with a presence pulse.
    virtual bool onReset() = 0;

    // One time slot. `masterBit` is 0 for a write-0 slot (the master holds the line low) and 1 for a
    // write-1 or read slot. Returns true when the device holds the line low at the sample point.
    virtual bool onSlot(bool masterBit) = 0;

    // `ns` nanoseconds of bus time passed.
    virtual void elapse(std::uint64_t ns) { (void)ns; }
};

}  // namespace zorvane::sim
