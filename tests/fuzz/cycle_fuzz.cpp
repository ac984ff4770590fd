// Drives the measurement cycle as the window does (a port chosen now and then, a tick every second)
// against an adapter whose echoes the fuzzer makes up, with faults switched in between. After every
// tick: the text is a status message or a well-formed reading, the pending status is 0..7, the tick
// ended within its bound, memory stayed bounded.
#include <charconv>
#include <cstring>
#include <string_view>

#include "app/cycle.h"
#include "onewire/onewire.h"
#include "tests/fuzz/fuzz_line.h"
#include "tests/support/link_bounds.h"

namespace {

using namespace zorvane::fuzz;
using namespace zorvane::testing;

constexpr std::uint64_t kTimerPeriodNs = 1000 * kNsPerMs;

bool isStatusMessage(std::string_view text) {
    for (std::int32_t code = OW_ERR_NO_PORT; code <= OW_ERR_NO_DATA; ++code)
        if (text == OneWireErrorText(code)) return true;
    return false;
}

// "-?digits.digit" within what a signed 16-bit count of 1/16 degree can say.
bool isReading(std::string_view text) {
    const auto point = text.find('.');
    if (point == std::string_view::npos || point + 2 != text.size() || text[point + 1] < '0' ||
        text[point + 1] > '9')
        return false;
    const std::size_t digits = text.front() == '-' ? 1 : 0;
    if (point == digits) return false;
    int whole = 0;
    const auto r = std::from_chars(text.data() + digits, text.data() + point, whole);
    if (r.ec != std::errc() || r.ptr != text.data() + point) return false;
    return digits ? whole <= 2048 : whole <= 2047;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    FuzzLine fl(in);
    zorvane::app::prepareLink();
    OneWireOptions = in.front() & OW_OPT_YIELD;  // the window uses 0; the cycle must not care
    zorvane::app::MeasurementCycle cycle;

    for (int i = 0; i < 48 && !in.exhausted(); ++i) {
        const std::uint8_t what = in.front();
        if (what % 8 == 0) {
            // The user picks an entry: the simulated adapter, or a name that does not open.
            fl.begin();
            zorvane::app::choosePort(what & 0x10 ? "COM4" : kPortName);
            fl.end("choose port", Budget(fl.pollCostNs(), false).open().ns());
            continue;
        }
        if (what % 8 == 1) {
            fl.switchFault(in.front(), in);
            continue;
        }
        fl.begin();
        const auto shown = cycle.tick();
        fl.end("tick", Budget(fl.pollCostNs(), (OneWireOptions & OW_OPT_YIELD) != 0).tick().ns());
        if (shown && !isStatusMessage(*shown) && !isReading(*shown))
            fail("tick", "showed neither a message nor a reading");
        if (cycle.pendingStatus() < 0 || cycle.pendingStatus() > OW_ERR_NO_DATA)
            fail("tick", "pending status");
        zorvane::platform::sim::advanceNs(kTimerPeriodNs);
    }
    return 0;
}
