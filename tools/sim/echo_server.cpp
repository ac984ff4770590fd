// The loop of zorvane-sim. One burst is whatever one read of the master returns: the characters the
// client wrote since the last read, all sent at the speed the slave is set to now.
#include "tools/sim/echo_server.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "common/uart_timing.h"
#include "tools/sim/control_commands.h"

namespace zorvane::simtool {
namespace {

constexpr std::uint64_t kNsPerMs = 1'000'000;
// A foreign device's bytes are sent in batches this far apart, not one wake-up per character.
constexpr std::uint64_t kForeignBatchNs = 2 * kNsPerMs;
constexpr std::size_t kReadChunk = 4096;

}  // namespace

std::uint64_t monotonicNs() {
    timespec t{};
    // clock_gettime fails only for a clock the system lacks; CLOCK_MONOTONIC is always there.
    (void)clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * kNsPerSecond + static_cast<std::uint64_t>(t.tv_nsec);
}

EchoServer::EchoServer(PtyEndpoint& pty, sim::Bus& bus, Sensors& sensors, ControlChannel& control,
                       Timing timing)
    : pty_(pty),
      bus_(bus),
      sensors_(sensors),
      control_(control),
      timing_(timing),
      startNs_(monotonicNs()),
      busNs_(startNs_) {
    if (timing_.packetBytes > 0)
        packets_.emplace(timing_.packetBytes, std::uint64_t{timing_.latencyMs} * kNsPerMs);
}

void EchoServer::advanceBus(std::uint64_t now) {
    if (now > busNs_) {
        bus_.elapse(now - busNs_);  // conversions in progress finish in real time
        busNs_ = now;
    }
    sensors_.update(static_cast<double>(now - startNs_) / kNsPerSecond);
}

void EchoServer::queue(std::vector<std::uint8_t> bytes, std::uint64_t dueNs, std::uint64_t now) {
    if (bytes.empty() || queued() + bytes.size() > kMaxQueued) return;  // overrun: the burst is lost
    if (dueNs <= now && pending_.empty()) {
        offWire(bytes, now);
        return;
    }
    // Echoes leave in the order their characters were sent.
    if (!pending_.empty()) dueNs = std::max(dueNs, pending_.back().dueNs);
    pendingBytes_ += bytes.size();
    pending_.push_back({dueNs, std::move(bytes)});
}

void EchoServer::serveBurst(std::uint64_t now) {
    std::uint8_t buf[kReadChunk];
    // read fails with EAGAIN when poll woke us for nothing, EIO if the line is gone.
    const ssize_t n = ::read(pty_.masterFd(), buf, sizeof buf);
    if (n <= 0) {
        if (n < 0 && errno == EIO) hangUp();
        return;
    }
    const std::uint32_t baud = pty_.baud();
    if (timing_.speedChangeDrop && lastBaud_ != 0 && baud != lastBaud_) dropUndelivered();
    lastBaud_ = baud;
    advanceBus(now);
    std::vector<std::uint8_t> echoes;
    echoes.reserve(static_cast<std::size_t>(n) * 2);
    for (ssize_t i = 0; i < n; ++i) {
        const auto echo = bus_.transmit(buf[i], baud);
        echoes.insert(echoes.end(), echo.bytes.begin(), echo.bytes.begin() + echo.count);
    }
    std::uint64_t due = now;
    if (timing_.wireTime) {
        // The transmitter sends one burst after the other; the echo is complete when the last bit is.
        wireFreeNs_ = std::max(now, wireFreeNs_) + static_cast<std::uint64_t>(n) * characterNs(baud);
        due = wireFreeNs_;
    }
    // With packets the latency is their timer; without, every burst waits for it.
    if (!packets_) due += std::uint64_t{timing_.latencyMs} * kNsPerMs;
    queue(std::move(echoes), due, now);
}

void EchoServer::offWire(const std::vector<std::uint8_t>& bytes, std::uint64_t atNs) {
    if (packets_)
        packets_->arrive(bytes.data(), bytes.size(), atNs);
    else
        out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void EchoServer::releaseDue(std::uint64_t now) {
    while (!pending_.empty() && pending_.front().dueNs <= now) {
        offWire(pending_.front().bytes, pending_.front().dueNs);
        pendingBytes_ -= pending_.front().bytes.size();
        pending_.pop_front();
    }
    if (packets_) packets_->deliver(now, out_);
}

void EchoServer::dropUndelivered() {
    pending_.clear();
    pendingBytes_ = 0;
    if (packets_) packets_->clear();
}

void EchoServer::writeOut() {
    while (!out_.empty() && pty_.isOpen()) {
        // write fails with EAGAIN while the client's input queue is full; the rest waits for POLLOUT.
        const ssize_t n = ::write(pty_.masterFd(), out_.data(), out_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        out_.erase(out_.begin(), out_.begin() + n);
    }
}

void EchoServer::streamForeign(std::uint64_t now) {
    if (!bus_.faults().foreignStream || !pty_.isOpen()) {
        foreignNs_ = 0;
        return;
    }
    const std::uint64_t perChar = characterNs(pty_.baud());
    if (perChar == 0) return;
    if (foreignNs_ == 0) foreignNs_ = now;
    // It talks at whatever speed the line is set to, one character after the other.
    const std::uint64_t chars = (now - foreignNs_) / perChar;
    foreignNs_ += chars * perChar;
    const std::size_t room = kMaxQueued - std::min(kMaxQueued, queued());
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(chars, room); ++i)
        out_.push_back(bus_.foreignByte());
}

std::int64_t EchoServer::nextWakeNs(std::uint64_t now) const {
    std::int64_t wake = -1;
    auto consider = [&](std::uint64_t at) {
        const auto in = static_cast<std::int64_t>(at > now ? at - now : 0);
        wake = wake < 0 ? in : std::min(wake, in);
    };
    if (!pending_.empty()) consider(pending_.front().dueNs);
    if (const auto due = packets_ ? packets_->partialDueNs() : std::nullopt) consider(*due);
    if (bus_.faults().foreignStream && pty_.isOpen()) consider(now + kForeignBatchNs);
    if (const std::int64_t idle = control_.nextIdleDropNs(now); idle >= 0)
        consider(now + static_cast<std::uint64_t>(idle));
    return wake;
}

void EchoServer::hangUp() {
    pty_.hangUp();
    dropUndelivered();
    out_.clear();
}

void EchoServer::run(int stopFd) {
    std::vector<pollfd> set;
    for (;;) {
        const std::uint64_t now = monotonicNs();
        releaseDue(now);
        streamForeign(now);
        writeOut();

        set.clear();
        set.push_back({stopFd, POLLIN, 0});
        const bool serving = pty_.isOpen();
        if (serving)
            set.push_back({pty_.masterFd(), static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0});
        const std::size_t controlAt = set.size();
        control_.addToPollSet(set);

        const std::int64_t wakeNs = nextWakeNs(now);
        timespec timeout{static_cast<time_t>(wakeNs / kNsPerSecond),
                         static_cast<long>(wakeNs % kNsPerSecond)};
        // ppoll fails with EINTR only for signals we do not block; the loop simply goes round again.
        const int ready = ppoll(set.data(), set.size(), wakeNs < 0 ? nullptr : &timeout, nullptr);
        if (ready < 0) continue;
        if (set[0].revents != 0) return;

        const std::uint64_t woke = monotonicNs();
        if (serving) {
            const short events = set[1].revents;
            if (events & POLLIN) serveBurst(woke);
            // With the slave held open the master never hangs up by itself; if it does, stop serving it
            // rather than wake up for it again and again.
            else if (events & (POLLHUP | POLLERR | POLLNVAL))
                hangUp();
        }
        control_.service(set.data() + controlAt, set.size() - controlAt, woke, [&](const std::string& line) {
            advanceBus(monotonicNs());  // a new temperature applies from now, not retroactively
            const auto result = runCommand(line, bus_, sensors_);
            if (result.hangUp) hangUp();
            return result.error;
        });
    }
}

}  // namespace zorvane::simtool
