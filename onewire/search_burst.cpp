// ROM search in bursts: each bit's direction slot goes out together with the next bit's two read slots,
// so a pass costs the reset and 65 round trips instead of 194 exchanges. The walk is the slot-by-slot
// search's; only the echo checks differ: every burst is checked as a block, so a lost or doubled echo of
// a direction slot fails the pass here instead of going unseen.
#include <array>

#include "onewire/link_internal.h"
#include "onewire/search_walk.h"

namespace {

using namespace zorvane::onewire;

bool readSlotOne(std::uint8_t echo) {
    return echo == kSlotOne;
}

}  // namespace

int OneWireSearchBurst(std::uint8_t* destination, OneWireSearchState* state, std::int32_t id, int command) {
    if (!startSearchPass(destination, state, id)) return 0;

    // The command byte and the first bit's two read slots.
    std::array<std::uint8_t, kSlotsPerByte + 2> first{};
    const auto commandByte = static_cast<std::uint8_t>(command & 0xFF);
    expandSlots(&commandByte, 1, first.data());
    first[kSlotsPerByte] = first[kSlotsPerByte + 1] = kSlotOne;
    if (!exchangeSlots(id, first.data(), static_cast<std::int32_t>(first.size()))) return 0;
    bool idBit = readSlotOne(first[kSlotsPerByte]);
    bool complementBit = readSlotOne(first[kSlotsPerByte + 1]);

    std::int32_t lastZero = 0;
    for (std::int32_t bitNumber = 1; bitNumber <= kRomBits; ++bitNumber) {
        const int direction = takeBranch(*state, bitNumber, idBit, complementBit, lastZero);
        if (direction < 0) return 0;
        // The direction, then the next bit's pair; the last bit's direction goes alone.
        std::array<std::uint8_t, 3> burst = {direction ? kSlotOne : kSlotZero, kSlotOne, kSlotOne};
        const std::int32_t count = bitNumber < kRomBits ? 3 : 1;
        if (!exchangeSlots(id, burst.data(), count)) return 0;
        idBit = readSlotOne(burst[1]);
        complementBit = readSlotOne(burst[2]);
    }
    finishSearchPass(destination, *state, lastZero);
    return 1;
}
