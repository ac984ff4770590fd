// The bounded wait for echoes that every operation of the link uses.
#include "onewire/link_internal.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace zorvane::onewire {

std::int32_t waitForInput(std::int32_t id, std::int32_t want, std::int32_t timeoutMs, std::uint32_t sleepMs) {
    const std::uint32_t start = platform::clockMs();
    for (;;) {
        if (sleepMs > 0) platform::sleepMs(sleepMs);
        const std::int32_t waiting = platform::serialWaiting(id);
        if (waiting >= want) return waiting;
        if (static_cast<std::int32_t>(platform::clockMs() - start) >= timeoutMs) return waiting;
    }
}

}  // namespace zorvane::onewire
