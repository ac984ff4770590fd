// The settings operations: Write Scratchpad (TH, TL, configuration), Copy Scratchpad to EEPROM and Recall E2,
// each to one device by its ROM code. The copy and the recall end with read slots that the device holds low
// while it is busy, polled within a bound.
#include "onewire/link_internal.h"
#include "platform/clock.h"

namespace {

using namespace zorvane;
using namespace zorvane::onewire;

// An EEPROM write takes at most 10 ms; a slow clone gets 20 ms more before the copy counts as failed.
constexpr std::uint32_t kCopyMs = 10;
constexpr std::int32_t kCopyGraceMs = 20;
// A recall takes microseconds on a genuine part; 10 ms is ample for any that answers at all.
constexpr std::int32_t kRecallTimeoutMs = 10;
constexpr std::uint32_t kBusyPollSleepMs = 1;

// One read slot: true once the device has released the line (it holds it low while it is busy).
bool released(std::int32_t id, bool& done) {
    std::uint8_t slot = 0;
    if (!writeThenRead(id, nullptr, 0, &slot, 1)) return false;
    done = (slot & 1) != 0;
    return true;
}

// Polls read slots until the line is released or `timeoutMs` has passed: status 3 then.
bool waitReleased(std::int32_t id, std::int32_t timeoutMs) {
    const std::uint32_t startMs = platform::clockMs();
    for (;;) {
        bool done = false;
        if (!released(id, done)) return false;
        if (done) return true;
        if (static_cast<std::int32_t>(platform::clockMs() - startMs) >= timeoutMs) {
            setStatus(OW_ERR_EXCHANGE);
            return false;
        }
        platform::sleepMs(kBusyPollSleepMs);
    }
}

// Reset with presence, Match ROM `rom` and `function`, then `extra` bytes, in one burst.
bool sendAddressed(const std::uint8_t* rom, std::uint8_t function, const std::uint8_t* extra,
                   std::int32_t extraBytes, std::int32_t port, std::int32_t& id) {
    if (!rom) {
        setStatus(OW_ERR_ARGUMENT);
        return false;
    }
    if (!resolveAndReset(port, id)) return false;
    std::array<std::uint8_t, kRomBytes + 2 + 3> out{};
    const auto head = matchRom(rom, function);
    std::memcpy(out.data(), head.data(), head.size());
    if (extraBytes > 0) std::memcpy(out.data() + head.size(), extra, static_cast<std::size_t>(extraBytes));
    return writeThenRead(id, out.data(), static_cast<std::int32_t>(head.size()) + extraBytes, nullptr, 0);
}

}  // namespace

int OneWireMatchWriteScratchpad(const std::uint8_t rom[8], std::uint8_t th, std::uint8_t tl,
                                std::uint8_t config, std::int32_t port) {
    const std::uint8_t settings[] = {th, tl, config};
    std::int32_t id = 0;
    return sendAddressed(rom, OW_CMD_WRITE_SCRATCHPAD, settings, 3, port, id) ? 1 : 0;
}

int OneWireMatchCopyScratchpad(const std::uint8_t rom[8], std::int32_t port) {
    std::int32_t id = 0;
    if (!sendAddressed(rom, OW_CMD_COPY_SCRATCHPAD, nullptr, 0, port, id)) return 0;
    platform::sleepMs(kCopyMs);
    return waitReleased(id, kCopyGraceMs) ? 1 : 0;
}

int OneWireMatchRecallEeprom(const std::uint8_t rom[8], std::int32_t port) {
    std::int32_t id = 0;
    if (!sendAddressed(rom, OW_CMD_RECALL_EEPROM, nullptr, 0, port, id)) return 0;
    return waitReleased(id, kRecallTimeoutMs) ? 1 : 0;
}
