// The three thermometer commands the tool sends: Skip ROM after a reset (the only device on the bus is
// addressed without its ROM code), then Convert T or Read Scratchpad. Built on the byte blocks.
#include "onewire/link_internal.h"
#include "platform/clock.h"

namespace {

using namespace zorvane::onewire;

}  // namespace

int OneWireResetSkipRom(std::int32_t port) {
    std::int32_t id = 0;
    if (!resolveAndReset(port, id)) return 0;
    return OneWireWriteBytes(OW_CMD_SKIP_ROM, id);
}

int OneWireConvertT(std::int32_t waitMs, std::int32_t port) {
    std::int32_t id = 0;
    if (!resolveOpen(port, id)) return 0;
    if (!OneWireWriteBytes(OW_CMD_CONVERT_T, id)) return 0;
    if (waitMs > 0) zorvane::platform::sleepMs(static_cast<std::uint32_t>(waitMs));
    return 1;
}

int OneWireReadScratchpad(std::uint8_t* buffer, std::int32_t port) {
    // Without a buffer the nine bytes have nowhere to go: refuse before the command reaches the device.
    if (!buffer) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }
    std::int32_t id = 0;
    if (!resolveOpen(port, id)) return 0;
    if (!OneWireWriteBytes(OW_CMD_READ_SCRATCHPAD, id)) return 0;
    return OneWireReadBytes(buffer, kScratchpadBytes, id);
}
