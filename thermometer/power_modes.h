// What a round knows of how the devices on its bus are powered, so that Read Power Supply goes out when a
// device joins or comes back and not in every round. The conversion's end can be polled only while every
// device on the bus is powered externally: a parasite-powered one leaves the slots high while it still
// converts, and its scratchpad then holds the previous temperature with a good CRC. So a device counts as
// externally powered only once the bus answered "external" while it was there: it answered a read or a
// search before that answer, and nothing since says it left.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "thermometer/rom.h"

namespace zorvane::thermometer {

class PowerModes {
  public:
    // Whether the round over `roms` must ask the bus before its conversion: it never answered (or its last
    // answer failed); it answered "external" and one of `roms` was not there then; or it answered
    // "parasite" and a device has come or gone since.
    bool mustAsk(const std::vector<Rom>& roms) const;
    // Whether the round's wait must be slept to its bound: the last answer said "parasite" or failed.
    bool parasite() const { return !busParasite_ || *busParasite_; }

    // The bus's answer: true for a parasite-powered device on it, none when it gave no answer to trust.
    void answered(std::optional<bool> busParasite);
    // `rom` answered a read of its scratchpad (a good CRC, not the power-on value) or a search found it.
    void seen(const Rom& rom);
    // `rom` did not answer, or showed the power-on value: it may have been unplugged and wired anew.
    void missed(const Rom& rom);

  private:
    enum class State {
        unknown,   // not seen since it last went missing (or ever)
        seen,      // seen, and the bus has not said "external" since
        external,  // seen, then the bus said "external"
    };
    State stateOf(const Rom& rom) const;

    std::map<Rom, State> states_;
    std::optional<bool> busParasite_;
    bool changed_ = false;  // a device came or went since the last answer
};

}  // namespace zorvane::thermometer
