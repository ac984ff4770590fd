// Conversions on a bus with several thermometers: one burst starts them all, and read slots tell when the
// last one has finished, so the caller waits as long as the slowest device needs and no longer; one burst
// asks whether any device draws its power from the line, which cannot signal that end.
#include "onewire/link_internal.h"

namespace {
using namespace zorvane::onewire;
}  // namespace

int OneWireConvertAll(std::int32_t port) {
    std::int32_t id = 0;
    if (!resolveAndReset(port, id)) return 0;
    const std::uint8_t out[] = {OW_CMD_SKIP_ROM, OW_CMD_CONVERT_T};
    return writeThenRead(id, out, sizeof out, nullptr, 0) ? 1 : 0;
}

int OneWireConversionDone(int* done, std::int32_t port) {
    if (!done) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }
    std::int32_t id = 0;
    if (!resolveOpen(port, id)) return 0;
    std::uint8_t slot = 0;
    if (!writeThenRead(id, nullptr, 0, &slot, 1)) return 0;
    // A converting device holds the read slot low; the wired-AND bus reads 1 once every one has finished.
    *done = slot & 1;
    return 1;
}

int OneWireReadPowerSupplyAll(int* parasite, std::int32_t port) {
    if (!parasite) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }
    std::int32_t id = 0;
    if (!resolveAndReset(port, id)) return 0;
    const std::uint8_t out[] = {OW_CMD_SKIP_ROM, OW_CMD_READ_POWER_SUPPLY};
    std::uint8_t slots = 0;
    if (!writeThenRead(id, out, sizeof out, &slots, kSlotsPerByte)) return 0;
    // A parasite-powered device pulls every read slot after the command low, an externally powered one
    // none: a byte of both kinds of slot is the line's doing, not the devices' answer.
    if (slots != 0x00 && slots != 0xFF) {
        setStatus(OW_ERR_EXCHANGE);
        return 0;
    }
    *parasite = slots == 0x00 ? 1 : 0;
    return 1;
}
