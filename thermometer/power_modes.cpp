#include "thermometer/power_modes.h"

#include <algorithm>

namespace zorvane::thermometer {

PowerModes::State PowerModes::stateOf(const Rom& rom) const {
    const auto known = states_.find(rom);
    return known == states_.end() ? State::unknown : known->second;
}

bool PowerModes::mustAsk(const std::vector<Rom>& roms) const {
    if (!busParasite_) return true;
    // A parasite-powered bus is waited for by the bound whoever is on it: only a change can make it
    // external.
    if (*busParasite_) return changed_;
    return std::any_of(roms.begin(), roms.end(),
                       [&](const Rom& rom) { return stateOf(rom) != State::external; });
}

void PowerModes::answered(std::optional<bool> busParasite) {
    busParasite_ = busParasite;
    if (!busParasite) return;
    changed_ = false;
    // A device not seen before the answer may have come after it: it waits for the next one.
    if (!*busParasite)
        for (auto& [rom, state] : states_)
            if (state == State::seen) state = State::external;
}

void PowerModes::seen(const Rom& rom) {
    State& state = states_[rom];
    if (state != State::unknown) return;
    state = State::seen;
    changed_ = true;
}

void PowerModes::missed(const Rom& rom) {
    const auto known = states_.find(rom);
    if (known == states_.end() || known->second == State::unknown) return;
    known->second = State::unknown;
    changed_ = true;
}

}  // namespace zorvane::thermometer
