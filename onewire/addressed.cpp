// Operations that address one device by its ROM code, for a bus with several: each is a reset and then a
// single burst of the ROM command, the code, the function command and the read slots that follow.
#include <algorithm>
#include <array>
#include <cstring>

#include "onewire/link_internal.h"

namespace {

using namespace zorvane::onewire;

using RomCode = std::array<std::uint8_t, kRomBytes>;

}  // namespace

int OneWireResetReadRom(std::uint8_t* rom, std::int32_t port) {
    int badCode = 0;
    return OneWireResetReadRomDiagnose(rom, &badCode, port);
}

int OneWireResetReadRomDiagnose(std::uint8_t* rom, int* badCode, std::int32_t port) {
    if (!rom || !badCode) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }
    *badCode = 0;
    std::int32_t id = 0;
    if (!resolveAndReset(port, id)) return 0;
    const std::uint8_t readRom = OW_CMD_READ_ROM;
    RomCode code{};
    if (!writeThenRead(id, &readRom, 1, code.data(), kRomBytes * kSlotsPerByte)) return 0;
    // Several devices answer Read ROM together and the bus carries the AND of their codes, which fails the
    // CRC; an all-zero code (a line held low) passes it but names no family. All ones is nobody answering
    // after the presence pulse, not a code at all.
    if (OneWireCrc8(code.data(), code.size()) != 0) {
        const bool driven = std::any_of(code.begin(), code.end(), [](std::uint8_t b) { return b != 0xFF; });
        *badCode = driven ? 1 : 0;
        setStatus(OW_ERR_EXCHANGE);
        return 0;
    }
    if (code[0] == 0) {
        setStatus(OW_ERR_EXCHANGE);
        return 0;
    }
    std::memcpy(rom, code.data(), code.size());
    return 1;
}

int OneWireMatchReadScratchpad(const std::uint8_t* rom, std::uint8_t* buffer, std::int32_t port) {
    if (!rom || !buffer) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }
    std::int32_t id = 0;
    if (!resolveAndReset(port, id)) return 0;
    const auto out = matchRom(rom, OW_CMD_READ_SCRATCHPAD);
    std::array<std::uint8_t, kScratchpadBytes> pad{};
    if (!writeThenRead(id, out.data(), out.size(), pad.data(), kScratchpadBytes * kSlotsPerByte)) return 0;
    std::memcpy(buffer, pad.data(), pad.size());
    return 1;
}

int OneWireReadPowerSupply(const std::uint8_t* rom, int* parasite, std::int32_t port) {
    if (!rom || !parasite) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }
    std::int32_t id = 0;
    if (!resolveAndReset(port, id)) return 0;
    const auto out = matchRom(rom, OW_CMD_READ_POWER_SUPPLY);
    std::uint8_t slot = 0;
    if (!writeThenRead(id, out.data(), out.size(), &slot, 1)) return 0;
    // A parasite-powered device pulls the slot low; an externally powered one leaves it high.
    *parasite = (slot & 1) ? 0 : 1;
    return 1;
}
