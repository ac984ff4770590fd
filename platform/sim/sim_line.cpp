// A simulated serial line: characters go out back to back at the current speed, and each one's echo
// from the bus model lands in the receive queue when the character has left the wire.
#include "platform/sim/sim_line.h"

#include <algorithm>
#include <iterator>

#include "common/uart_timing.h"

namespace zorvane::platform::sim {

std::uint64_t SimLine::characterNs() const {
    return zorvane::characterNs(baud_);
}

// The queue stays in arrival order, so what has arrived is always its front.
void SimLine::enqueue(std::uint64_t atNs, std::uint8_t byte) {
    if (receive_.size() >= kReceiveCapacity) return;
    auto at = receive_.end();
    while (at != receive_.begin() && std::prev(at)->atNs > atNs) --at;
    receive_.insert(at, {atNs, byte});
}

void SimLine::catchUp() {
    const std::uint64_t now = nowNs();
    if (now > busTimeNs_) {
        bus.elapse(now - busTimeNs_);
        busTimeNs_ = now;
    }
    if (!bus.faults().foreignStream) {
        nextForeignNs_ = 0;
        return;
    }
    // A foreign device talks at whatever speed the line is set to, one character after another.
    if (nextForeignNs_ == 0) nextForeignNs_ = now + characterNs();
    while (nextForeignNs_ <= now) {
        enqueue(nextForeignNs_, bus.foreignByte());
        nextForeignNs_ += characterNs();
    }
}

void SimLine::record(LineEvent::Kind kind, std::uint32_t value) {
    if (events_.size() < kLogCapacity) events_.push_back({kind, value, dtr_, rts_, nowNs()});
}

void SimLine::inject(const std::vector<std::uint8_t>& bytes, std::uint64_t delayNs) {
    for (auto b : bytes) enqueue(nowNs() + delayNs, b);
}

std::size_t SimLine::arrived() const {
    const std::uint64_t now = nowNs();
    std::size_t n = 0;
    while (n < receive_.size() && receive_[n].atNs <= now) ++n;
    return n;
}

void SimLine::open() {
    open_ = true;
    baud_ = kDataBaud;
    receive_.clear();
    wireFreeAtNs_ = nowNs();
    nextForeignNs_ = 0;  // the bus keeps its own time: a conversion goes on while the port is closed
    record(LineEvent::Kind::open, baud_);
}

void SimLine::close() {
    open_ = false;
    receive_.clear();
    record(LineEvent::Kind::close, 0);
}

std::int32_t SimLine::write(const std::uint8_t* data, std::int32_t count) {
    if (vanished || count <= 0) return 0;
    catchUp();
    if (writeLimit >= 0) count = std::min(count, writeLimit);
    if (count > 0 && echoesLookedAt_) ++roundTrips_;
    if (count > 0) echoesLookedAt_ = false;
    std::uint64_t t = std::max(nowNs(), wireFreeAtNs_);
    for (std::int32_t i = 0; i < count; ++i) {
        if (recordSent && sent_.size() < kLogCapacity) sent_.push_back(data[i]);
        t += characterNs();
        const auto echo = echoSource ? echoSource(data[i], baud_) : bus.transmit(data[i], baud_);
        std::uint64_t at = t;
        if (echoDelayNs) {
            at += echoDelayNs();
            if (!receive_.empty()) at = std::max(at, receive_.back().atNs);
        }
        for (std::uint8_t k = 0; k < echo.count; ++k) enqueue(at, echo.bytes[k]);
    }
    wireFreeAtNs_ = t;
    return count;
}

std::int32_t SimLine::read(std::uint8_t* data, std::int32_t count) {
    if (vanished) return 0;
    echoesLookedAt_ = true;
    catchUp();
    const std::uint64_t now = nowNs();
    std::int32_t n = 0;
    while (n < count && !receive_.empty() && receive_.front().atNs <= now) {
        data[n++] = receive_.front().byte;
        receive_.pop_front();
    }
    return n;
}

std::int32_t SimLine::waiting() {
    if (vanished) return 0;
    echoesLookedAt_ = true;
    catchUp();
    return static_cast<std::int32_t>(arrived());
}

bool SimLine::setSpeed(std::uint32_t baud, bool setLines, bool level) {
    if (vanished) return true;  // a device that has gone has no speed to set: nothing to refuse
    if (refuseSpeed || baud == 0 || baud == refuseBaud) return false;
    baud_ = baud;
    if (setLines) dtr_ = rts_ = level;
    record(LineEvent::Kind::speed, baud);
    return true;
}

bool SimLine::setDtr(bool level) {
    if (refuseModemLines || vanished) return false;
    dtr_ = level;
    record(LineEvent::Kind::dtr, level);
    return true;
}

bool SimLine::setRts(bool level) {
    if (refuseModemLines || vanished) return false;
    rts_ = level;
    record(LineEvent::Kind::rts, level);
    return true;
}

}  // namespace zorvane::platform::sim
