// The receive side of a USB-serial converter: characters from the wire collect in the chip and reach the
// host in USB packets of at most `packetBytes`. A full packet goes at once; a partial one waits for the
// latency timer, which starts when its first character arrives (FTDI: 62 bytes, 16 ms by default, 1 ms
// with low latency). No clock of its own: the caller says what time it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zorvane::sim {

class UsbPackets {
  public:
    // `packetBytes` at least 1.
    UsbPackets(std::size_t packetBytes, std::uint64_t latencyNs);

    // `bytes` came off the wire at `nowNs`.
    void arrive(const std::uint8_t* bytes, std::size_t count, std::uint64_t nowNs);
    // Appends to `out` what the host has received by `nowNs`.
    void deliver(std::uint64_t nowNs, std::vector<std::uint8_t>& out);
    // When the partial packet held now leaves; nothing when none is held.
    std::optional<std::uint64_t> partialDueNs() const;

    std::size_t held() const { return held_.size(); }
    void clear();

  private:
    std::size_t packetBytes_;
    std::uint64_t latencyNs_;
    std::vector<std::uint8_t> held_;  // the first `ready_` bytes are whole packets, sent at the next deliver
    std::size_t ready_ = 0;
    std::optional<std::uint64_t> partialSinceNs_;
};

}  // namespace zorvane::sim
