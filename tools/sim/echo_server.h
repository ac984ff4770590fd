// The serving loop: waits on the pty master, the control channel and the stop signals, and answers every
// burst the client sends with the bus model's echoes, on time. It sleeps in ppoll whenever nothing is due.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/bus.h"
#include "sim/usb_packets.h"
#include "tools/sim/control_channel.h"
#include "tools/sim/pty_endpoint.h"
#include "tools/sim/sensors.h"

namespace zorvane::simtool {

struct Timing {
    bool wireTime = false;          // each burst's echoes come back after its characters' time on the wire
    std::uint32_t latencyMs = 0;    // plus this, per burst; with packets, the partial packet's timer instead
    std::uint32_t packetBytes = 0;  // echoes reach the client in USB packets of at most this; 0: no packets
    bool speedChangeDrop = false;   // a speed change loses the echoes not yet delivered
};

class EchoServer {
  public:
    EchoServer(PtyEndpoint& pty, sim::Bus& bus, Sensors& sensors, ControlChannel& control, Timing timing);

    // Serves until `stopFd` (a signalfd) becomes readable.
    void run(int stopFd);

    // Echoes queued and not yet taken by the pty; what overflows is lost, as in a UART overrun.
    static constexpr std::size_t kMaxQueued = 64 * 1024;

  private:
    struct Burst {
        std::uint64_t dueNs;
        std::vector<std::uint8_t> bytes;
    };

    void serveBurst(std::uint64_t now);
    void advanceBus(std::uint64_t now);
    void queue(std::vector<std::uint8_t> bytes, std::uint64_t dueNs, std::uint64_t now);
    void releaseDue(std::uint64_t now);
    void offWire(const std::vector<std::uint8_t>& bytes, std::uint64_t atNs);  // to the packets or the client
    void dropUndelivered();
    void writeOut();
    void streamForeign(std::uint64_t now);
    std::int64_t nextWakeNs(std::uint64_t now) const;  // -1: nothing scheduled
    std::size_t queued() const { return pendingBytes_ + out_.size() + (packets_ ? packets_->held() : 0); }
    void hangUp();

    PtyEndpoint& pty_;
    sim::Bus& bus_;
    Sensors& sensors_;
    ControlChannel& control_;
    Timing timing_;

    std::uint64_t startNs_;
    std::uint64_t busNs_;           // how far the bus model has been told time passed
    std::uint64_t wireFreeNs_ = 0;  // when the characters already sent have left the wire
    std::deque<Burst> pending_;     // echoes waiting for their time
    std::size_t pendingBytes_ = 0;
    std::optional<sim::UsbPackets> packets_;  // the converter's receive side, with --packet-bytes
    std::uint32_t lastBaud_ = 0;              // the speed of the previous burst
    std::vector<std::uint8_t> out_;           // echoes due, waiting for room in the pty
    std::uint64_t foreignNs_ = 0;  // up to when the foreign stream has been sent; 0 while it is off
};

// The monotonic clock in nanoseconds.
std::uint64_t monotonicNs();

}  // namespace zorvane::simtool
