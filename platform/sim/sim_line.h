// The in-process serial facility: ports that open on names registered by a test, each a line to a bus
// model, on the virtual clock (virtual_clock.h). Time passes only when the link sleeps or polls the waiting
// count, and every echo arrives at its character's wire time (10 bits at the line speed), so timeouts can
// be checked to the millisecond, fast and repeatably.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/uart_timing.h"
#include "platform/sim/virtual_clock.h"
#include "sim/bus.h"

namespace zorvane::platform::sim {

// What happened on a line, in order, with DTR and RTS as they stood afterwards.
struct LineEvent {
    enum class Kind { open, close, speed, dtr, rts };
    Kind kind;
    std::uint32_t value;  // the baud rate for speed, the level for dtr/rts
    bool dtr;
    bool rts;
    std::uint64_t atNs;
};

class SimLine {
  public:
    explicit SimLine(std::uint64_t seed = 1) : bus(seed) {}

    zorvane::sim::Bus bus;

    // Faults of the port itself.
    bool refuseSpeed = false;       // the driver rejects a new line speed
    std::uint32_t refuseBaud = 0;   // the driver rejects only this line speed (0: none)
    bool refuseModemLines = false;  // DTR/RTS requests fail (as on a pseudo-terminal)
    bool vanished = false;          // the device is gone: writes and reads move 0 bytes, nothing waits,
                                    // a speed change is done without touching the line
    std::int32_t writeLimit = -1;   // a write moves at most this many bytes (-1: no limit)

    // Fuzzing hooks. When set, echoSource gives each written character's echo instead of the bus model
    // (it may call bus.transmit itself), and echoDelayNs adds time after the character's wire time before
    // that echo lands. A delayed echo never overtakes one queued before it: the receive queue stays FIFO.
    std::function<zorvane::sim::Echo(std::uint8_t ch, std::uint32_t baud)> echoSource;
    std::function<std::uint64_t()> echoDelayNs;

    bool isOpen() const { return open_; }
    std::uint32_t baud() const { return baud_; }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    const std::vector<LineEvent>& events() const { return events_; }
    void clearEvents() { events_.clear(); }
    // Every character written since the last clearSent(), kept while recordSent is on.
    bool recordSent = true;
    const std::vector<std::uint8_t>& sent() const { return sent_; }
    void clearSent() { sent_.clear(); }
    // Round trips: bursts the link waited on. A write counts when the link has polled or read the line
    // since the previous write, so writes sent back to back without looking at the echoes are one burst.
    // On a USB adapter each round trip costs the converter's latency once.
    std::uint64_t roundTrips() const { return roundTrips_; }
    void clearRoundTrips() { roundTrips_ = 0; }

    // Queues bytes on the receive line that arrive `delayNs` from now, as if someone else sent them.
    void inject(const std::vector<std::uint8_t>& bytes, std::uint64_t delayNs = 0);
    // Bytes that have arrived and wait to be read (does not advance the clock).
    std::size_t arrived() const;

    // The facility's side, used by the platform functions.
    void open();
    void close();
    std::int32_t write(const std::uint8_t* data, std::int32_t count);
    std::int32_t read(std::uint8_t* data, std::int32_t count);
    std::int32_t waiting();
    bool setSpeed(std::uint32_t baud, bool setLines, bool level);
    bool setDtr(bool level);
    bool setRts(bool level);

    // The receive queue holds at most this many bytes; a UART drops what overflows it.
    static constexpr std::size_t kReceiveCapacity = 4096;
    // The event and sent logs stop growing here, so a long soak cannot exhaust memory through them.
    static constexpr std::size_t kLogCapacity = 1 << 20;

  private:
    struct Arrival {
        std::uint64_t atNs;
        std::uint8_t byte;
    };
    void catchUp();
    void record(LineEvent::Kind kind, std::uint32_t value);
    std::uint64_t characterNs() const;
    void enqueue(std::uint64_t atNs, std::uint8_t byte);

    bool open_ = false;
    std::uint32_t baud_ = kDataBaud;
    bool dtr_ = false;
    bool rts_ = false;
    std::deque<Arrival> receive_;
    std::uint64_t wireFreeAtNs_ = 0;  // when the transmitter finishes what it was given
    std::uint64_t busTimeNs_ = 0;     // how far the bus model has been told time passed
    std::uint64_t nextForeignNs_ = 0;
    std::vector<LineEvent> events_;
    std::vector<std::uint8_t> sent_;
    std::uint64_t roundTrips_ = 0;
    bool echoesLookedAt_ = true;  // the link polled or read since its last write
};

// Registers `line` under a port name ("COM1", "/dev/ttyUSB0", ...). Replaces a line of the same name.
void addLine(const std::string& name, std::shared_ptr<SimLine> line);
// Forgets the name (an adapter unplugged: its node is gone); a port open on it stays open.
void removeLine(const std::string& name);
// Closes every port and forgets every line; the clock keeps running.
void removeAllLines();

// Virtual time each poll of the waiting count costs (default 2 us).
void setPollCostNs(std::uint64_t ns);

}  // namespace zorvane::platform::sim
