// What both forms of the ROM search share: the start of a pass, the branch taken at each bit of the tree
// walk, and the end of a pass. The forms differ only in how the slots reach the bus.
#pragma once

#include <cstdint>

#include "onewire/onewire.h"

namespace zorvane::onewire {

inline constexpr std::int32_t kRomBits = 64;

// Checks the arguments and the end of the enumeration, then flushes and resets with presence.
// False with the status when the pass cannot start.
bool startSearchPass(const std::uint8_t* destination, const OneWireSearchState* state, std::int32_t id);

// The walk at one bit, from the two bits read there: the direction to send (0 or 1), recorded in
// `state.romCode`, with `lastZero` moved to this bit when a 1 side is left to visit; -1 with status 5 when
// no device took part.
int takeBranch(OneWireSearchState& state, std::int32_t bitNumber, bool idBit, bool complementBit,
               std::int32_t& lastZero);

// A pass that walked all 64 bits: records where the next pass forks, and hands out the code.
void finishSearchPass(std::uint8_t* destination, OneWireSearchState& state, std::int32_t lastZero);

}  // namespace zorvane::onewire
