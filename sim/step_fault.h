// A fault that strikes one step of an exchange: when a thermometer takes a given function command for the
// n-th time, the adapter falls silent or samples its slots wrongly for a while, or the thermometer loses
// power as the command arrives or once its exchange is over. The command is followed as the thermometer
// decodes it (Match ROM with its own code, Skip ROM or Read ROM, then the function byte), so the fault
// strikes at the same step whatever the master does around it, retries included.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/bus.h"
#include "sim/device.h"
#include "sim/ds18b20.h"

namespace zorvane::sim {

enum class StepFaultKind {
    silent,        // nothing echoes, from the command's last bit on, for `durationNs`
    flip,          // each read or write-1 slot's sampled bit is inverted with `flipRate`, for `durationNs`
    glitchBefore,  // the power fails as the command arrives: it never acts, the scratchpad is at power-on
    glitchAfter,   // the power fails at the reset after the command: it acted, then the scratchpad is lost
};

inline constexpr std::uint64_t kForeverNs = ~std::uint64_t{0};

struct StepFault {
    std::uint8_t command = 0;      // the function command it strikes at
    std::uint32_t occurrence = 1;  // the n-th time the thermometer takes it after arming, from 1
    StepFaultKind kind = StepFaultKind::silent;
    std::uint64_t durationNs = 0;  // silent and flip: bus time until the adapter is well again
    double flipRate = 0;           // flip: probability per slot, 0..1
    bool repeats = false;          // strikes again at every later time the command is taken
};

// Wraps a thermometer on the bus (attach this in its place). Unarmed, it changes nothing. The adapter's
// silence and noise are switched in `faults`, the bus's own switches, and put back as they were when the
// duration has passed.
class StepFaultDevice : public Device {
  public:
    StepFaultDevice(std::shared_ptr<Ds18b20> thermometer, AdapterFaults& faults);

    // Replaces a fault still armed; one that has struck keeps its silence or noise to the end.
    void arm(const StepFault& fault);
    bool armed() const { return armed_; }
    bool struck() const { return strikes_ > 0; }
    std::uint32_t strikes() const { return strikes_; }
    // Ends a silence or noise in progress and forgets an armed fault.
    void disarm();

    Ds18b20& thermometer() { return *thermometer_; }

    bool onReset() override;
    bool onSlot(bool masterBit) override;
    void elapse(std::uint64_t ns) override;

  private:
    void strike();
    void endAdapterFault();

    std::shared_ptr<Ds18b20> thermometer_;
    AdapterFaults& faults_;
    StepFault fault_;
    bool armed_ = false;
    std::uint32_t strikes_ = 0;
    std::uint32_t taken_ = 0;  // times the armed command was taken
    bool glitchAtReset_ = false;
    std::uint64_t adapterFaultLeftNs_ = 0;
    AdapterFaults saved_;  // the switches before the silence or noise

    // The exchange since the last reset, as the thermometer sees it.
    int slot_ = 0;
    std::uint8_t romCommand_ = 0;
    bool ownCode_ = true;  // Match ROM: every bit so far is the thermometer's own
    std::uint8_t function_ = 0;
};

}  // namespace zorvane::sim
