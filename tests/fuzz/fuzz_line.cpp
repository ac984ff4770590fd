// The fuzzed adapter: echoes from the back of the input, faults and setup from the front.
#include "tests/fuzz/fuzz_line.h"

#include <cstdio>
#include <cstdlib>

#include "onewire/onewire.h"
#include "platform/clock.h"
#include "sim/ds18b20.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define ZORVANE_FUZZ_HEAP 1
#endif
#endif

namespace zorvane::fuzz {
namespace {

// What may stay allocated on top of the setup while an input runs: the line's receive queue at its cap
// (4096 arrivals of 16 bytes, in deque blocks) and the event log of one operation. Anything the link keeps
// beyond its scratch buffers would grow past this over a long input.
constexpr std::size_t kHeapGrowthLimit = 256 * 1024;

std::size_t heapInUse() {
#ifdef ZORVANE_FUZZ_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    return 0;
#endif
}

// The echo kinds, by the high bits of the byte that decides a character's echo.
enum class EchoKind { natural, dropped, doubled, foreignValue, late, vanish };

EchoKind kindOf(std::uint8_t b) {
    if (b < 0x80) return EchoKind::natural;
    if (b < 0xA0) return EchoKind::dropped;
    if (b < 0xC0) return EchoKind::doubled;
    if (b < 0xE0) return EchoKind::foreignValue;
    if (b < 0xFF) return EchoKind::late;
    return EchoKind::vanish;
}

}  // namespace

[[noreturn]] void fail(const char* operation, const char* what) {
    std::fprintf(stderr, "fuzz: %s: %s\n", operation, what);
    std::abort();
}

FuzzLine::FuzzLine(FuzzInput& in) : in_(in) {
    platform::sim::removeAllLines();
    OneWireSetDefaultPort(OW_NO_PORT);

    // Near the counter's wrap half the time: no wait may be disturbed by it.
    const std::uint8_t clock = in.front();
    platform::sim::setClockMs(clock & 0x80 ? 0xFFFF'FF00u + (clock & 0x7F) * 3 : clock * 1000u);
    // A poll costs 10 us to 2.5 ms of virtual time: a fast PC, a slow USB stack.
    pollCostNs_ = 10'000 + std::uint64_t{in.front()} * 10'000;
    platform::sim::setPollCostNs(pollCostNs_);
    OneWireOptions = in.front() & (OW_OPT_YIELD | OW_OPT_INVERT_LINES | OW_OPT_KEEP_LINES);

    line_ = std::make_shared<platform::sim::SimLine>(in.front());
    line_->recordSent = false;
    const int sensors = in.front() % 4;
    for (int i = 0; i < sensors; ++i) {
        auto sensor =
            std::make_shared<sim::Ds18b20>(sim::makeRom(0x0000'1234'5600ull + in.front() * 0x101ull + i));
        sensor->setRawTemperature(static_cast<std::int16_t>(in.front() << 4 | i));
        line_->bus.attach(sensor);
    }
    line_->echoSource = [this](std::uint8_t ch, std::uint32_t baud) { return echo(ch, baud); };
    line_->echoDelayNs = [this] {
        const auto delay = pendingDelayNs_;
        pendingDelayNs_ = 0;
        return delay;
    };
    platform::sim::addLine(kPortName, line_);
    heapAtStart_ = heapInUse();
}

FuzzLine::~FuzzLine() {
    platform::sim::removeAllLines();
    OneWireSetDefaultPort(OW_NO_PORT);
    OneWireOptions = 0;
}

zorvane::sim::Echo FuzzLine::echo(std::uint8_t ch, std::uint32_t baud) {
    // The devices see every character, whatever becomes of its echo.
    auto natural = line_->bus.transmit(ch, baud);
    const std::uint8_t b = in_.back();
    zorvane::sim::Echo e;
    switch (kindOf(b)) {
        case EchoKind::natural:
            return natural;
        case EchoKind::dropped:
            return e;
        case EchoKind::doubled:
            for (int i = 0; i < natural.count; ++i) e.push(natural.bytes[i]);
            e.push(natural.count ? natural.bytes[0] : ch);
            return e;
        case EchoKind::foreignValue:
            e.push(in_.back());
            if (b & 1) e.push(in_.back());
            return e;
        case EchoKind::late:
            // Up to 52 ms late, in steps that do not fall on whole milliseconds.
            pendingDelayNs_ = std::uint64_t{b & 0x1Fu} * 1'700'000;
            return natural;
        case EchoKind::vanish:
            line_->vanished = true;
            vanishedInOp_ = true;
            return e;
    }
    return natural;
}

void FuzzLine::switchFault(std::uint8_t what, FuzzInput& in) {
    auto& faults = line_->bus.faults();
    switch (what % 10) {
        case 0:
            line_->vanished = !line_->vanished;
            break;
        case 1:
            line_->refuseSpeed = !line_->refuseSpeed;
            break;
        case 2:
            line_->refuseModemLines = !line_->refuseModemLines;
            break;
        case 3:
            line_->writeLimit = in.front() % 2 ? -1 : in.front() % 80;
            break;
        case 4:
            faults.silent = !faults.silent;
            break;
        case 5:
            faults.holdLow = !faults.holdLow;
            break;
        case 6:
            faults.extraEchoes = in.front() % 8;
            break;
        case 7:
            faults.foreignStream = !faults.foreignStream;
            break;
        case 8:
            faults.flipRate = in.front() / 512.0;
            break;
        case 9: {
            // Someone else's bytes on the receive line, now or a little later.
            std::vector<std::uint8_t> bytes(in.front() % 24);
            for (auto& x : bytes) x = in.front();
            line_->inject(bytes, std::uint64_t{in.front()} * 250'000);
            break;
        }
    }
}

void FuzzLine::begin() {
    line_->clearEvents();
    startNs_ = platform::sim::nowNs();
    baudBefore_ = line_->baud();
    cooperativeBefore_ = !line_->vanished && !line_->refuseSpeed;
    vanishedInOp_ = false;
}

void FuzzLine::end(const char* operation, std::uint64_t boundNs, bool speedChange) {
    const std::int32_t status = OneWireLastError();
    if (status < OW_OK || status > OW_ERR_NO_DATA) fail(operation, "status outside 0..7");
    const std::uint64_t took = platform::sim::nowNs() - startNs_;
    // ZORVANE_FUZZ_TRACE=1 shows what an input does (to read a seed or a finding).
    static const bool trace = std::getenv("ZORVANE_FUZZ_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "%-16s status %d  %.3f ms\n", operation, status, took / 1e6);
    if (took > boundNs) {
        std::fprintf(stderr, "fuzz: %s took %llu ns, bound %llu ns\n", operation,
                     static_cast<unsigned long long>(took), static_cast<unsigned long long>(boundNs));
        fail(operation, "a wait overran its bound");
    }
    // Between operations a port that accepts speed changes runs at slot speed.
    if (!speedChange && line_->isOpen() && cooperativeBefore_ && !vanishedInOp_ &&
        baudBefore_ == OW_DATA_SPEED && line_->baud() != OW_DATA_SPEED)
        fail(operation, "left the port off 115200 baud");
    if (heapInUse() > heapAtStart_ + kHeapGrowthLimit) fail(operation, "memory grew without bound");
}

}  // namespace zorvane::fuzz
