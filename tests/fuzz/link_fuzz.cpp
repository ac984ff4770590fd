// Drives the link's operations in whatever order the fuzzer chooses (open, close, reset, slots, blocks,
// commands, search, speed changes) against an adapter whose echoes the fuzzer makes up, with port faults
// switched in between. After every operation: a status 0..7, a result in its range, a failure never
// reported as success, the caller's buffer untouched on failure, the time within the operation's bound,
// memory bounded.
#include <algorithm>
#include <cstring>
#include <vector>

#include "onewire/onewire.h"
#include "tests/fuzz/fuzz_line.h"
#include "tests/support/link_bounds.h"

namespace {

using namespace zorvane::fuzz;
using namespace zorvane::testing;

constexpr std::int32_t kNumberedPort = 7;
constexpr std::uint8_t kUntouched = 0xA5;

struct Ports {
    std::int32_t fresh = OW_NO_PORT;  // the last identifier handed out for OW_ANY_PORT
};

// A port identifier as callers may pass it, including the ones that name nothing.
std::int32_t pickPort(FuzzInput& in, const Ports& ports) {
    switch (in.front() % 7) {
        case 0:
            return OW_DEFAULT_PORT;
        case 1:
            return ports.fresh;
        case 2:
            return kNumberedPort;
        case 3:
            return OW_NO_PORT;
        case 4:
            return OW_ANY_PORT;
        case 5:
            return OneWireGetDefaultPort();
        default:
            return static_cast<std::int32_t>(in.front32());
    }
}

// A resolved identifier, as the slot and search operations take it.
std::int32_t pickId(FuzzInput& in, const Ports& ports) {
    switch (in.front() % 4) {
        case 0:
            return OneWireGetDefaultPort();
        case 1:
            return ports.fresh;
        case 2:
            return kNumberedPort;
        default:
            return static_cast<std::int32_t>(in.front32());
    }
}

// Block sizes: mostly what fits the input queue, sometimes more than the line's receive queue holds, and
// the invalid edges.
std::int32_t pickCount(FuzzInput& in) {
    const std::uint8_t b = in.front();
    switch (b % 8) {
        case 0:
            return 0;
        case 1:
            return 1'000'000;
        case 2:
            return -static_cast<std::int32_t>(in.front());
        case 3:
            return 513 + in.front();  // 4104+ echoes: more than the receive queue's 4096
        default:
            return 1 + b % 40;
    }
}

// A block longer than the line's receive queue waits out its whole timeout, up to a second of virtual
// time; polls of 0.5 ms keep such an input fast, and its budget counts them at that cost.
class CoarsePollsForLongBlocks {
  public:
    CoarsePollsForLongBlocks(std::int32_t count, std::uint64_t pollCostNs) : base_(pollCostNs) {
        costNs_ = count > 512 ? std::max<std::uint64_t>(base_, 500'000) : base_;
        zorvane::platform::sim::setPollCostNs(costNs_);
    }
    ~CoarsePollsForLongBlocks() { zorvane::platform::sim::setPollCostNs(base_); }
    std::uint64_t costNs() const { return costNs_; }

  private:
    std::uint64_t base_;
    std::uint64_t costNs_;
};

void failIf(bool bad, const char* operation, const char* what) {
    if (bad) fail(operation, what);
}

// A 1/0 operation: failure must leave a status behind.
void checkOneZero(int result, bool successMeansOk, const char* operation) {
    failIf(result != 0 && result != 1, operation, "result neither 0 nor 1");
    failIf(result == 0 && OneWireLastError() == OW_OK, operation, "failure reported with status 0");
    failIf(successMeansOk && result == 1 && OneWireLastError() != OW_OK, operation,
           "success reported with a failure status");
}

// A caller's buffer with guard bytes around it; on failure none of it may change.
class CallerBuffer {
  public:
    explicit CallerBuffer(std::size_t size) : bytes_(size, kUntouched) {}
    std::uint8_t* data() { return bytes_.data(); }
    bool untouched() const {
        return std::all_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b == kUntouched; });
    }

  private:
    std::vector<std::uint8_t> bytes_;  // exactly the size the link may write: ASan sees any overrun
};

void runOperation(FuzzLine& fl, FuzzInput& in, Ports& ports, OneWireSearchState& search) {
    const bool yield = (OneWireOptions & OW_OPT_YIELD) != 0;
    Budget budget(fl.pollCostNs(), yield);
    const std::uint8_t op = in.front();
    fl.begin();
    switch (op % 18) {
        case 0: {
            const char* name =
                in.front() % 8 == 0 ? "COM9" : kPortName;  // a name nobody registered, sometimes
            const std::int32_t port = pickPort(in, ports);
            const auto opened = OneWireOpen(name, port);
            failIf(opened != 0 && OneWireLastError() != OW_OK, "open", "success with a failure status");
            failIf(
                opened == 0 && OneWireLastError() != OW_ERR_NO_PORT && OneWireLastError() != OW_ERR_ARGUMENT,
                "open", "failure with a status other than 1 or 6");
            if (opened != 0 && port == OW_ANY_PORT) ports.fresh = static_cast<std::int32_t>(opened);
            fl.end("open", budget.open().ns());
            break;
        }
        case 1: {
            const int closed = OneWireClose(pickPort(in, ports));
            checkOneZero(closed, true, "close");
            fl.end("close", budget.ns());
            break;
        }
        case 2: {
            checkOneZero(OneWireReset(pickPort(in, ports)), false, "reset");
            fl.end("reset", budget.reset().ns());
            break;
        }
        case 3: {
            const std::uint8_t flags = in.front() & 3;
            failIf(OneWireWriteBit(in.front(), pickId(in, ports), flags) != 0, "write bit", "result not 0");
            fl.end("write bit", budget.slots(1).ns());
            break;
        }
        case 4: {
            const int bit = OneWireReadBit(pickId(in, ports), in.front() & 7);
            failIf(bit != 0 && bit != 1, "read bit", "result neither 0 nor 1");
            fl.end("read bit", budget.slots(1).ns());
            break;
        }
        case 5: {
            const int value = OneWireExchangeByte(in.front(), pickPort(in, ports));
            failIf(value < 0 || value > 0xFF, "exchange byte", "result outside 0..255");
            fl.end("exchange byte", budget.slots(8).ns());
            break;
        }
        case 6: {
            checkOneZero(OneWireWriteBytes(static_cast<int>(in.front()), pickPort(in, ports)), true,
                         "write byte");
            fl.end("write byte", budget.block(1).ns());
            break;
        }
        case 7: {
            const std::int32_t count = pickCount(in);
            const bool valid = count >= 1 && count < 1'000'000;
            const CoarsePollsForLongBlocks polls(count, fl.pollCostNs());
            Budget blockBudget(polls.costNs(), yield);
            std::vector<std::uint8_t> bytes(valid ? static_cast<std::size_t>(count) : 1);
            for (auto& b : bytes) b = in.front();
            // Without a buffer only a count of 1 is valid (the byte 0x00).
            const std::uint8_t* data = in.front() % 8 == 0 ? nullptr : bytes.data();
            checkOneZero(OneWireWriteBytes(data, count, pickPort(in, ports)), true, "write bytes");
            if (valid) blockBudget.block(static_cast<std::uint32_t>(count));
            fl.end("write bytes", blockBudget.ns());
            break;
        }
        case 8: {
            const std::int32_t count = pickCount(in);
            const bool valid = count >= 1 && count < 1'000'000;
            const CoarsePollsForLongBlocks polls(count, fl.pollCostNs());
            Budget blockBudget(polls.costNs(), yield);
            CallerBuffer buffer(valid ? static_cast<std::size_t>(count) : 1);
            const int ok =
                OneWireReadBytes(in.front() % 16 == 0 ? nullptr : buffer.data(), count, pickPort(in, ports));
            checkOneZero(ok, true, "read bytes");
            failIf(!ok && !buffer.untouched(), "read bytes", "caller's buffer written on failure");
            if (valid) blockBudget.block(static_cast<std::uint32_t>(count));
            fl.end("read bytes", blockBudget.ns());
            break;
        }
        case 9: {
            checkOneZero(OneWireResetSkipRom(pickPort(in, ports)), false, "reset + skip rom");
            fl.end("reset + skip rom", budget.resetSkipRom().ns());
            break;
        }
        case 10: {
            const std::int32_t waitMs = in.front() % 4;
            checkOneZero(OneWireConvertT(waitMs, pickPort(in, ports)), true, "convert t");
            fl.end("convert t", budget.convertT(static_cast<std::uint32_t>(waitMs)).ns());
            break;
        }
        case 11: {
            CallerBuffer buffer(9);
            const int ok = OneWireReadScratchpad(buffer.data(), pickPort(in, ports));
            checkOneZero(ok, true, "read scratchpad");
            failIf(!ok && !buffer.untouched(), "read scratchpad", "caller's buffer written on failure");
            fl.end("read scratchpad", budget.readScratchpad().ns());
            break;
        }
        case 12: {
            if (in.front() % 8 == 0) search = {};
            CallerBuffer destination(8);
            const OneWireSearchState before = search;
            const int found = OneWireSearch(destination.data(), &search, pickId(in, ports), in.front());
            checkOneZero(found, true, "search");
            failIf(!found && !destination.untouched(), "search", "destination written on failure");
            failIf(!found &&
                       (search.lastZeroBranch != before.lastZeroBranch || search.allFound != before.allFound),
                   "search", "a failed pass moved the enumeration");
            failIf(search.lastZeroBranch < 0 || search.lastZeroBranch > 64, "search",
                   "lastZeroBranch outside 0..64");
            failIf(found && std::memcmp(destination.data(), search.romCode, 8) != 0, "search",
                   "destination differs from the state's ROM code");
            fl.end("search", budget.search().ns());
            break;
        }
        case 13: {
            static constexpr std::uint32_t kSpeeds[] = {OW_DATA_SPEED, OW_RESET_SPEED, 0, 300};
            const int ok = OneWireSetSpeed(pickId(in, ports), kSpeeds[in.front() % 4]);
            failIf(ok != 0 && ok != 1, "set speed", "result neither 0 nor 1");
            fl.end("set speed", budget.ns(), true);
            break;
        }
        case 14: {
            (void)OneWireResolvePort(pickPort(in, ports));
            fl.end("resolve", budget.ns());
            break;
        }
        case 15: {
            OneWireFlushInput(pickId(in, ports));
            fl.end("flush", budget.ns());
            break;
        }
        case 16:
            fl.switchFault(in.front(), in);
            break;
        default:
            // Time passes between calls, as it does between ticks (conversions finish).
            zorvane::platform::sim::advanceNs(std::uint64_t{in.front()} * 4'000'000);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    FuzzLine fl(in);
    Ports ports;
    OneWireSearchState search{};
    // A fixed cap keeps one input's virtual time (and the run) short.
    for (int i = 0; i < 64 && !in.exhausted(); ++i) runOperation(fl, in, ports, search);
    return 0;
}
