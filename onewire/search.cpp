// ROM search slot by slot: one device's 64-bit code per call, each read slot and each direction slot its
// own exchange with the adapter.
#include "onewire/link_internal.h"
#include "onewire/search_walk.h"

namespace {

using namespace zorvane::onewire;

constexpr std::uint32_t kSearchReadFlags = OW_RB_WAIT | OW_RB_FLUSH | OW_RB_SEND;

}  // namespace

int OneWireSearch(std::uint8_t* destination, OneWireSearchState* state, std::int32_t id, int command) {
    if (!startSearchPass(destination, state, id)) return 0;
    if (!OneWireWriteBytes(command & 0xFF, id)) return 0;

    std::int32_t lastZero = 0;
    for (std::int32_t bitNumber = 1; bitNumber <= kRomBits; ++bitNumber) {
        const int idBit = OneWireReadBit(id, kSearchReadFlags);
        if (OneWireLastError() != OW_OK) return 0;
        const int complementBit = OneWireReadBit(id, kSearchReadFlags);
        if (OneWireLastError() != OW_OK) return 0;
        const int direction = takeBranch(*state, bitNumber, idBit != 0, complementBit != 0, lastZero);
        if (direction < 0) return 0;
        (void)OneWireWriteBit(direction, id, OW_WB_WAIT | OW_WB_CONSUME);
    }
    finishSearchPass(destination, *state, lastZero);
    return 1;
}
