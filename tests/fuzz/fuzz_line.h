// A simulated adapter on "COM1" whose every echo the fuzzer decides: the bus model's own answer, none,
// two, a value of its own, a late one, or the device vanishing under the link. Thermometers sit on the
// bus so that the natural answers reach deep into the link (presence, scratchpads, search forks).
// Also the checks every target makes after each operation.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sim/sim_line.h"
#include "tests/fuzz/fuzz_input.h"

namespace zorvane::fuzz {

inline constexpr const char* kPortName = "COM1";

class FuzzLine {
  public:
    // Reads the setup from the front of `in`: the clock's start (near its wrap or not), the cost of a poll,
    // the options word and how many thermometers answer.
    explicit FuzzLine(FuzzInput& in);
    ~FuzzLine();
    FuzzLine(const FuzzLine&) = delete;
    FuzzLine& operator=(const FuzzLine&) = delete;

    platform::sim::SimLine& line() { return *line_; }
    std::uint64_t pollCostNs() const { return pollCostNs_; }

    // Switches a fault of the port or the bus model from one byte of the test stream.
    void switchFault(std::uint8_t what, FuzzInput& in);

    // Around each operation: forget what the line recorded, then check the status register, the time
    // taken against `boundNs`, and that memory stayed bounded. Aborts (a fuzzer finding) on a breach.
    void begin();
    // `speedChange`: the operation itself sets another line speed.
    void end(const char* operation, std::uint64_t boundNs, bool speedChange = false);

    // True when the device vanished during the last operation (the speed may then be left at 9600).
    bool vanishedDuringOperation() const { return vanishedInOp_; }

  private:
    zorvane::sim::Echo echo(std::uint8_t ch, std::uint32_t baud);

    FuzzInput& in_;
    std::shared_ptr<platform::sim::SimLine> line_;
    std::uint64_t pollCostNs_ = 2000;
    std::uint64_t pendingDelayNs_ = 0;
    std::uint64_t startNs_ = 0;
    std::uint32_t baudBefore_ = 0;
    bool cooperativeBefore_ = false;
    bool vanishedInOp_ = false;
    std::size_t heapAtStart_ = 0;
};

// Aborts with a message: libFuzzer records the input as a crash.
[[noreturn]] void fail(const char* operation, const char* what);

}  // namespace zorvane::fuzz
