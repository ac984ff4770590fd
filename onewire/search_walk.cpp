// The tree walk of the ROM search: for each bit every device still taking part sends its bit and then the
// complement, and the master answers with the direction it takes; devices whose bit differs drop out until
// the next reset.
#include "onewire/search_walk.h"

#include <cstring>

#include "onewire/link_internal.h"

namespace zorvane::onewire {
namespace {

bool romBit(const OneWireSearchState& state, std::int32_t bitNumber) {
    const std::int32_t index = bitNumber - 1;
    return (state.romCode[index / 8] >> (index % 8)) & 1;
}

void setRomBit(OneWireSearchState& state, std::int32_t bitNumber, bool value) {
    const std::int32_t index = bitNumber - 1;
    const auto mask = static_cast<std::uint8_t>(1u << (index % 8));
    if (value) {
        state.romCode[index / 8] |= mask;
    } else {
        state.romCode[index / 8] &= static_cast<std::uint8_t>(~mask);
    }
}

}  // namespace

bool startSearchPass(const std::uint8_t* destination, const OneWireSearchState* state, std::int32_t id) {
    // A finished enumeration answers "no data" before anything else is looked at; only then do the
    // pointers have to lead somewhere.
    if (state && state->allFound) {
        setStatus(OW_ERR_NO_DATA);
        return false;
    }
    if (!destination || !state) {
        setStatus(OW_ERR_ARGUMENT);
        return false;
    }
    OneWireFlushInput(id);
    return resetWithPresence(id);
}

int takeBranch(OneWireSearchState& state, std::int32_t bitNumber, bool idBit, bool complementBit,
               std::int32_t& lastZero) {
    if (idBit && complementBit) {
        setStatus(OW_ERR_SEARCH);  // nobody sent either value: no device is taking part any more
        return -1;
    }
    bool direction = false;
    if (idBit != complementBit) {
        direction = idBit;  // every remaining device agrees here
    } else if (bitNumber < state.lastZeroBranch) {
        direction = romBit(state, bitNumber);  // below the last fork: retrace the previous path
    } else {
        direction = bitNumber == state.lastZeroBranch;  // at the fork take 1 now; past it take 0 first
    }
    if (idBit == complementBit && !direction) lastZero = bitNumber;  // a 1 side is left to visit
    setRomBit(state, bitNumber, direction);
    return direction ? 1 : 0;
}

void finishSearchPass(std::uint8_t* destination, OneWireSearchState& state, std::int32_t lastZero) {
    state.lastZeroBranch = lastZero;
    if (lastZero == 0) state.allFound = 1;
    std::memcpy(destination, state.romCode, sizeof state.romCode);
}

}  // namespace zorvane::onewire
