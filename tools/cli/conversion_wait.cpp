#include "tools/cli/conversion_wait.h"

#include "onewire/onewire.h"
#include "platform/clock.h"

namespace zorvane::cli {

namespace {

// Between two polls: the poll is a round trip already, this only spares the CPU on an adapter that
// answers at once.
constexpr std::uint32_t kPollPauseMs = 1;

}  // namespace

ConversionWait waitForConversion(std::int32_t id, std::uint32_t boundUs, bool parasite) {
    ConversionWait result;
    const std::uint64_t start = platform::clockUs();
    if (parasite) {
        platform::sleepMs((boundUs + 999) / 1000);
        result.us = platform::clockUs() - start;
        return result;
    }
    for (;;) {
        int done = 0;
        if (!OneWireConversionDone(&done, id)) {
            result.error = OneWireErrorText(OneWireLastError());
            return result;
        }
        result.us = platform::clockUs() - start;
        if (done) {
            result.finished = true;
            return result;
        }
        if (result.us >= boundUs) return result;
        platform::sleepMs(kPollPauseMs);
    }
}

}  // namespace zorvane::cli
