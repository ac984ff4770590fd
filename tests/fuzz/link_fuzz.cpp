// Drives the link's operations in whatever order the fuzzer chooses (open, close, reset, slots, blocks,
// commands, search, speed changes) against an adapter whose echoes the fuzzer makes up, with port faults
// switched in between. After every operation: a status 0..7, a result in its range, a failure never
// reported as success, the caller's buffer untouched on failure, the time within the operation's bound,
// memory bounded.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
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

// What one operation of the fuzzer's sequence works on.
struct Step {
    FuzzLine& fl;
    FuzzInput& in;
    Ports& ports;
    OneWireSearchState& search;
    bool yield;
    Budget budget;
};

void openPort(Step& s) {
    const char* name = s.in.front() % 8 == 0 ? "COM9" : kPortName;  // a name nobody registered, sometimes
    const std::int32_t port = pickPort(s.in, s.ports);
    const auto opened = OneWireOpen(name, port);
    failIf(opened != 0 && OneWireLastError() != OW_OK, "open", "success with a failure status");
    failIf(opened == 0 && OneWireLastError() != OW_ERR_NO_PORT && OneWireLastError() != OW_ERR_ARGUMENT,
           "open", "failure with a status other than 1 or 6");
    if (opened != 0 && port == OW_ANY_PORT) s.ports.fresh = static_cast<std::int32_t>(opened);
    s.fl.end("open", s.budget.open().ns());
}

void closePort(Step& s) {
    checkOneZero(OneWireClose(pickPort(s.in, s.ports)), true, "close");
    s.fl.end("close", s.budget.ns());
}

void reset(Step& s) {
    checkOneZero(OneWireReset(pickPort(s.in, s.ports)), false, "reset");
    s.fl.end("reset", s.budget.reset().ns());
}

void writeBit(Step& s) {
    const std::uint8_t flags = s.in.front() & 3;
    failIf(OneWireWriteBit(s.in.front(), pickId(s.in, s.ports), flags) != 0, "write bit", "result not 0");
    s.fl.end("write bit", s.budget.slots(1).ns());
}

void readBit(Step& s) {
    const int bit = OneWireReadBit(pickId(s.in, s.ports), s.in.front() & 7);
    failIf(bit != 0 && bit != 1, "read bit", "result neither 0 nor 1");
    s.fl.end("read bit", s.budget.slots(1).ns());
}

void exchangeByte(Step& s) {
    const int value = OneWireExchangeByte(s.in.front(), pickPort(s.in, s.ports));
    failIf(value < 0 || value > 0xFF, "exchange byte", "result outside 0..255");
    s.fl.end("exchange byte", s.budget.slots(8).ns());
}

void writeByte(Step& s) {
    checkOneZero(OneWireWriteBytes(static_cast<int>(s.in.front()), pickPort(s.in, s.ports)), true,
                 "write byte");
    s.fl.end("write byte", s.budget.block(1).ns());
}

void writeBytes(Step& s) {
    const std::int32_t count = pickCount(s.in);
    const bool valid = count >= 1 && count < 1'000'000;
    const CoarsePollsForLongBlocks polls(count, s.fl.pollCostNs());
    Budget blockBudget(polls.costNs(), s.yield);
    std::vector<std::uint8_t> bytes(valid ? static_cast<std::size_t>(count) : 1);
    for (auto& b : bytes) b = s.in.front();
    // Without a buffer only a count of 1 is valid (the byte 0x00).
    const std::uint8_t* data = s.in.front() % 8 == 0 ? nullptr : bytes.data();
    checkOneZero(OneWireWriteBytes(data, count, pickPort(s.in, s.ports)), true, "write bytes");
    if (valid) blockBudget.block(static_cast<std::uint32_t>(count));
    s.fl.end("write bytes", blockBudget.ns());
}

void readBytes(Step& s) {
    const std::int32_t count = pickCount(s.in);
    const bool valid = count >= 1 && count < 1'000'000;
    const CoarsePollsForLongBlocks polls(count, s.fl.pollCostNs());
    Budget blockBudget(polls.costNs(), s.yield);
    CallerBuffer buffer(valid ? static_cast<std::size_t>(count) : 1);
    const int ok =
        OneWireReadBytes(s.in.front() % 16 == 0 ? nullptr : buffer.data(), count, pickPort(s.in, s.ports));
    checkOneZero(ok, true, "read bytes");
    failIf(!ok && !buffer.untouched(), "read bytes", "caller's buffer written on failure");
    if (valid) blockBudget.block(static_cast<std::uint32_t>(count));
    s.fl.end("read bytes", blockBudget.ns());
}

void resetSkipRom(Step& s) {
    checkOneZero(OneWireResetSkipRom(pickPort(s.in, s.ports)), false, "reset + skip rom");
    s.fl.end("reset + skip rom", s.budget.resetSkipRom().ns());
}

void convertT(Step& s) {
    const std::int32_t waitMs = s.in.front() % 4;
    checkOneZero(OneWireConvertT(waitMs, pickPort(s.in, s.ports)), true, "convert t");
    s.fl.end("convert t", s.budget.convertT(static_cast<std::uint32_t>(waitMs)).ns());
}

void readScratchpad(Step& s) {
    CallerBuffer buffer(9);
    const int ok = OneWireReadScratchpad(buffer.data(), pickPort(s.in, s.ports));
    checkOneZero(ok, true, "read scratchpad");
    failIf(!ok && !buffer.untouched(), "read scratchpad", "caller's buffer written on failure");
    s.fl.end("read scratchpad", s.budget.readScratchpad().ns());
}

void search(Step& s) {
    if (s.in.front() % 8 == 0) s.search = {};
    CallerBuffer destination(8);
    const OneWireSearchState before = s.search;
    const int found = OneWireSearch(destination.data(), &s.search, pickId(s.in, s.ports), s.in.front());
    checkOneZero(found, true, "search");
    failIf(!found && !destination.untouched(), "search", "destination written on failure");
    failIf(
        !found && (s.search.lastZeroBranch != before.lastZeroBranch || s.search.allFound != before.allFound),
        "search", "a failed pass moved the enumeration");
    failIf(s.search.lastZeroBranch < 0 || s.search.lastZeroBranch > 64, "search",
           "lastZeroBranch outside 0..64");
    failIf(found && std::memcmp(destination.data(), s.search.romCode, 8) != 0, "search",
           "destination differs from the state's ROM code");
    s.fl.end("search", s.budget.search().ns());
}

void setSpeed(Step& s) {
    static constexpr std::uint32_t kSpeeds[] = {OW_DATA_SPEED, OW_RESET_SPEED, 0, 300};
    const int ok = OneWireSetSpeed(pickId(s.in, s.ports), kSpeeds[s.in.front() % 4]);
    failIf(ok != 0 && ok != 1, "set speed", "result neither 0 nor 1");
    s.fl.end("set speed", s.budget.ns(), true);
}

void resolve(Step& s) {
    (void)OneWireResolvePort(pickPort(s.in, s.ports));
    s.fl.end("resolve", s.budget.ns());
}

void flush(Step& s) {
    OneWireFlushInput(pickId(s.in, s.ports));
    s.fl.end("flush", s.budget.ns());
}

void switchFault(Step& s) {
    s.fl.switchFault(s.in.front(), s.in);
}

// A ROM code from the input, or none (the call must refuse it before the bus).
const std::uint8_t* pickRom(Step& s, std::array<std::uint8_t, 8>& rom) {
    for (auto& b : rom) b = s.in.front();
    return s.in.front() % 16 == 0 ? nullptr : rom.data();
}

void writeScratchpad(Step& s) {
    std::array<std::uint8_t, 8> rom{};
    const std::uint8_t* code = pickRom(s, rom);
    const std::uint8_t th = s.in.front(), tl = s.in.front(), config = s.in.front();
    checkOneZero(OneWireMatchWriteScratchpad(code, th, tl, config, pickPort(s.in, s.ports)), true,
                 "write scratchpad");
    s.fl.end("write scratchpad", s.budget.reset().block(1 + 8 + 1 + 3).ns());
}

// The copy waits its 10 ms and then polls for 20 ms more; the recall polls for 10 ms. A poll is one slot.
void copyScratchpad(Step& s) {
    std::array<std::uint8_t, 8> rom{};
    const std::uint8_t* code = pickRom(s, rom);
    checkOneZero(OneWireMatchCopyScratchpad(code, pickPort(s.in, s.ports)), true, "copy scratchpad");
    s.fl.end("copy scratchpad", s.budget.reset().block(1 + 8 + 1).sleep(10).wait(20, 1).slots(2).ns());
}

void recallEeprom(Step& s) {
    std::array<std::uint8_t, 8> rom{};
    const std::uint8_t* code = pickRom(s, rom);
    checkOneZero(OneWireMatchRecallEeprom(code, pickPort(s.in, s.ports)), true, "recall eeprom");
    s.fl.end("recall eeprom", s.budget.reset().block(1 + 8 + 1).wait(10, 1).slots(2).ns());
}

// Time passes between calls, as it does between ticks (conversions finish).
void letTimePass(Step& s) {
    zorvane::platform::sim::advanceNs(std::uint64_t{s.in.front()} * 4'000'000);
}

// The operations by the number the input picks. The seed corpus picks by position: add at the end.
constexpr void (*kOperations[])(Step&) = {
    openPort,   closePort, reset,        writeBit,    readBit,         exchangeByte,   writeByte,
    writeBytes, readBytes, resetSkipRom, convertT,    readScratchpad,  search,         setSpeed,
    resolve,    flush,     switchFault,  letTimePass, writeScratchpad, copyScratchpad, recallEeprom,
};

void runOperation(FuzzLine& fl, FuzzInput& in, Ports& ports, OneWireSearchState& search) {
    const bool yield = (OneWireOptions & OW_OPT_YIELD) != 0;
    Step step{fl, in, ports, search, yield, Budget(fl.pollCostNs(), yield)};
    const std::uint8_t op = in.front();
    fl.begin();
    kOperations[op % std::size(kOperations)](step);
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
