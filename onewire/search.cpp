// ROM search: one device's 64-bit code per call, by the binary tree walk of the search command. For each
// bit every device still taking part sends its bit and then the complement, and the master answers with
// the direction it takes; devices whose bit differs drop out until the next reset.
#include <cstring>

#include "onewire/link_internal.h"

namespace {

using zorvane::onewire::setStatus;

constexpr std::int32_t kRomBits = 64;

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

constexpr std::uint32_t kSearchReadFlags = OW_RB_WAIT | OW_RB_FLUSH | OW_RB_SEND;

}  // namespace

int OneWireSearch(std::uint8_t* destination, OneWireSearchState* state, std::int32_t id, int command) {
    if (!destination || !state) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }
    if (state->allFound) {
        setStatus(OW_ERR_NO_DATA);
        return 0;
    }
    OneWireFlushInput(id);
    // A presence seen while the switch back to slot speed failed (status 4) leaves the port at 9600 baud,
    // where the search command cannot go out: the pass has failed.
    if (!OneWireReset(id) || OneWireLastError() != OW_OK) return 0;
    if (!OneWireWriteBytes(command & 0xFF, id)) return 0;

    std::int32_t lastZero = 0;
    std::int32_t bitNumber = 1;
    for (; bitNumber <= kRomBits; ++bitNumber) {
        const int idBit = OneWireReadBit(id, kSearchReadFlags);
        if (OneWireLastError() != OW_OK) break;
        const int complementBit = OneWireReadBit(id, kSearchReadFlags);
        if (OneWireLastError() != OW_OK) break;

        if (idBit && complementBit) {
            setStatus(OW_ERR_SEARCH);  // nobody sent either value: no device is taking part any more
            break;
        }
        bool direction = false;
        if (idBit != complementBit) {
            direction = idBit;  // every remaining device agrees here
        } else if (bitNumber < state->lastZeroBranch) {
            direction = romBit(*state, bitNumber);  // below the last fork: retrace the previous path
        } else {
            direction = bitNumber == state->lastZeroBranch;  // at the fork take 1 now; past it take 0 first
        }
        if (idBit == complementBit && !direction) lastZero = bitNumber;  // a 1 side is left to visit

        setRomBit(*state, bitNumber, direction);
        (void)OneWireWriteBit(direction, id, OW_WB_WAIT | OW_WB_CONSUME);
    }
    if (bitNumber <= kRomBits) return 0;

    state->lastZeroBranch = lastZero;
    if (lastZero == 0) state->allFound = 1;
    std::memcpy(destination, state->romCode, sizeof state->romCode);
    return 1;
}
