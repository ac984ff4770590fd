// Port control: the options word, the default-port slot, and open, close, resolve, flush and the speed
// change. The default port is the one the application reads; it lives until the next open on the alias.
#include <new>

#include "onewire/link_internal.h"
#include "platform/clock.h"
#include "platform/serial.h"

std::uint32_t OneWireOptions = 0;

namespace {

using namespace zorvane;
using onewire::optionSet;
using onewire::setStatus;

std::int32_t defaultPort = OW_NO_PORT;

// DTR and RTS stand asserted while a port is open through the link, cleared once it is closed;
// OW_OPT_INVERT_LINES swaps the two levels for adapters powered from inverted lines.
bool activeLevel() {
    return !optionSet(OW_OPT_INVERT_LINES);
}

// Raises or drops both lines, DTR first. A pseudo-terminal refuses modem lines; that does not stop the link.
void driveLines(std::int32_t id, bool level) {
    (void)platform::serialSetDtr(id, level);
    (void)platform::serialSetRts(id, level);
}

}  // namespace

std::int32_t OneWireGetDefaultPort() {
    return defaultPort;
}
void OneWireSetDefaultPort(std::int32_t port) {
    defaultPort = port;
}

std::int32_t OneWireResolvePort(std::int32_t port) {
    const std::int32_t id = port == OW_DEFAULT_PORT ? defaultPort : port;
    if (platform::serialIsOpen(id)) {
        setStatus(OW_OK);
        OneWireFlushInput(id);
    } else {
        setStatus(OW_ERR_NO_PORT);
    }
    return id;
}

namespace zorvane::onewire {

bool resolveOpen(std::int32_t port, std::int32_t& id) {
    id = OneWireResolvePort(port);
    return OneWireLastError() == OW_OK;
}

}  // namespace zorvane::onewire

void OneWireFlushInput(std::int32_t id) {
    const std::int32_t waiting = platform::serialWaiting(id);
    if (waiting <= 0) return;
    auto* scratch =
        new (std::nothrow) std::uint8_t[static_cast<std::size_t>(waiting) + onewire::kScratchSpare];
    if (!scratch) return;
    (void)platform::serialRead(id, scratch, waiting);
    delete[] scratch;
}

int OneWireSetSpeed(std::int32_t id, std::uint32_t baud) {
    if (!platform::serialIsOpen(id)) return 0;
    // Applying a new line state re-drives DTR and RTS, so the request names the level they must keep.
    const auto lines = optionSet(OW_OPT_KEEP_LINES) ? platform::LineLevel::keep
                       : activeLevel()              ? platform::LineLevel::asserted
                                                    : platform::LineLevel::cleared;
    if (platform::serialOsHandle(id) != 0 && platform::serialSetSpeed(id, baud, lines)) return 1;
    setStatus(OW_ERR_SPEED);
    return 0;
}

std::intptr_t OneWireOpen(const char* name, std::int32_t port) {
    const bool numbered = port >= 0 && port <= OW_MAX_PORT_NUMBER;
    if (!numbered && port != OW_DEFAULT_PORT && port != OW_ANY_PORT) {
        setStatus(OW_ERR_ARGUMENT);
        return 0;
    }
    if (port != OW_ANY_PORT) (void)OneWireClose(port);

    const auto opened = platform::serialOpen(name, numbered ? port : platform::kFreshPort);
    if (opened.osHandle == 0) {  // the facility never hands out handle 0
        setStatus(OW_ERR_NO_PORT);
        return 0;
    }
    const std::int32_t id = opened.id;
    if (port == OW_DEFAULT_PORT) defaultPort = id;

    if (!optionSet(OW_OPT_KEEP_LINES)) {
        driveLines(id, activeLevel());
        platform::sleepMs(onewire::kLineSettleMs);
    }
    // One byte of read slots wakes adapters that need a first character after power-up; whatever it
    // reads, and however it fails, the port is ready afterwards.
    (void)OneWireExchangeByte(0xFF, id);
    OneWireFlushInput(id);

    setStatus(OW_OK);
    return numbered ? opened.osHandle : id;
}

int OneWireClose(std::int32_t port) {
    const std::int32_t id = port == OW_DEFAULT_PORT ? defaultPort : port;
    if (!platform::serialIsOpen(id)) {
        setStatus(OW_ERR_NO_PORT);
        return 0;
    }
    if (!optionSet(OW_OPT_KEEP_LINES)) driveLines(id, !activeLevel());
    platform::serialClose(id);
    if (port == OW_DEFAULT_PORT) defaultPort = OW_NO_PORT;
    setStatus(OW_OK);
    return 1;
}
