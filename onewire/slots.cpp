// Reset and bit slots. The adapter echoes every character; a device pulling the bus low while the
// character is on the wire turns some of its bits to 0, so each operation judges the bus by the echo.
#include "onewire/link_internal.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace {

using namespace zorvane;
using onewire::optionSet;
using onewire::setStatus;

std::uint32_t slotSleepMs() {
    return optionSet(OW_OPT_YIELD) ? onewire::kSlotYieldSleepMs : 0;
}

}  // namespace

int OneWireReset(std::int32_t port) {
    std::int32_t id = 0;
    if (!onewire::resolveOpen(port, id)) return 0;
    if (!OneWireSetSpeed(id, OW_RESET_SPEED)) return 0;
    OneWireFlushInput(id);

    int presence = 0;
    const std::uint8_t pulse = onewire::kResetChar;
    if (platform::serialWrite(id, &pulse, 1) != 1) {
        setStatus(OW_ERR_EXCHANGE);  // the device is gone; there is nothing to wait for
    } else {
        // The reset loop sleeps on every pass, whatever OW_OPT_YIELD says: 9600 baud is slow anyway.
        (void)onewire::waitForInput(id, 1, onewire::kResetTimeoutMs, onewire::kResetPollSleepMs);
        std::uint8_t echo = 0;
        if (platform::serialWaiting(id) == 1 && platform::serialRead(id, &echo, 1) == 1) {
            // A device answering the reset pulls the line low while our 0xF0 is on the wire.
            presence = echo != onewire::kResetChar;
            if (!presence) setStatus(OW_ERR_NO_RESPONSE);
        } else {
            setStatus(OW_ERR_EXCHANGE);  // no echo, or more than one: this is not our adapter talking
            OneWireFlushInput(id);
        }
    }
    // Back to slot speed on every path; a refusal leaves status 4 for the caller to see.
    (void)OneWireSetSpeed(id, OW_DATA_SPEED);
    return presence;
}

namespace zorvane::onewire {

bool resetWithPresence(std::int32_t id) {
    return OneWireReset(id) && OneWireLastError() == OW_OK;
}

bool resolveAndReset(std::int32_t port, std::int32_t& id) {
    return resolveOpen(port, id) && resetWithPresence(id);
}

}  // namespace zorvane::onewire

int OneWireWriteBit(int bit, std::int32_t id, std::uint32_t flags) {
    const std::uint8_t slot = (bit & 1) ? onewire::kSlotOne : onewire::kSlotZero;
    (void)platform::serialWrite(id, &slot, 1);
    if (!(flags & OW_WB_WAIT)) return 0;
    const std::int32_t waiting = onewire::waitForInput(id, 1, onewire::kSlotTimeoutMs, slotSleepMs());
    if ((flags & OW_WB_CONSUME) && waiting >= 1) {
        std::uint8_t echo = 0;
        (void)platform::serialRead(id, &echo, 1);
    }
    return 0;
}

int OneWireReadBit(std::int32_t id, std::uint32_t flags) {
    setStatus(OW_OK);
    if (flags & OW_RB_FLUSH) OneWireFlushInput(id);
    if (flags & OW_RB_SEND) {
        const std::uint8_t slot = onewire::kSlotOne;
        if (platform::serialWrite(id, &slot, 1) != 1) {
            setStatus(OW_ERR_EXCHANGE);
            return 0;
        }
    }
    if (flags & OW_RB_WAIT) (void)onewire::waitForInput(id, 1, onewire::kSlotTimeoutMs, slotSleepMs());

    std::uint8_t echo = 0;
    if (platform::serialWaiting(id) != 1 || platform::serialRead(id, &echo, 1) != 1) {
        setStatus(OW_ERR_EXCHANGE);  // missing, surplus or unreadable echo
        return 1;
    }
    // Any device holding the line low during the slot clears some bits: only an intact 0xFF is a 1.
    return echo == onewire::kSlotOne ? 1 : 0;
}

int OneWireExchangeByte(int value, std::int32_t port) {
    std::int32_t id = 0;
    if (!onewire::resolveOpen(port, id)) return 0;
    int result = 0;
    for (int i = 0; i < 8; ++i) {
        (void)OneWireWriteBit((value >> i) & 1, id, OW_WB_WAIT);
        const int bit = OneWireReadBit(id, 0);
        if (OneWireLastError() != OW_OK) return 0xFF;
        result = (result >> 1) | (bit << 7);
    }
    return result;
}
