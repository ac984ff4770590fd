/*
 * Bytes queue in one buffer whose front, counted by ready_, goes out at the next deliver().
 * arrive() moves that mark forward by whole packets, and deliver() moves it to the end once the
 * latency has run out. Between calls partialSinceNs_ is set only while a partial packet waits.
 */
#include "sim/usb_packets.h"

#include <algorithm>

namespace zorvane::sim {

// A packet size of 0 would keep the loop in arrive() from ending, hence the floor of 1.
UsbPackets::UsbPackets(std::size_t packetBytes, std::uint64_t latencyNs)
    : packetBytes_(std::max<std::size_t>(packetBytes, 1)), latencyNs_(latencyNs) {}

void UsbPackets::arrive(const std::uint8_t* bytes, std::size_t count, std::uint64_t nowNs) {
    if (count == 0) return;
    held_.insert(held_.end(), bytes, bytes + count);
    if (!partialSinceNs_) partialSinceNs_ = nowNs;
    // With 62-byte packets, 130 bytes at once mark 124 ready and leave 6 waiting.
    while (held_.size() - ready_ >= packetBytes_) {
        ready_ += packetBytes_;
        // Sending a packet restarts the timer for what is left.
        partialSinceNs_ = held_.size() > ready_ ? std::optional<std::uint64_t>(nowNs) : std::nullopt;
    }
}

void UsbPackets::deliver(std::uint64_t nowNs, std::vector<std::uint8_t>& out) {
    if (const auto due = partialDueNs(); due && *due <= nowNs) {
        ready_ = held_.size();
        partialSinceNs_.reset();
    }
    if (ready_ == 0) return;
    out.insert(out.end(), held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(ready_));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(ready_));
    ready_ = 0;
}

std::optional<std::uint64_t> UsbPackets::partialDueNs() const {
    if (!partialSinceNs_) return std::nullopt;
    return *partialSinceNs_ + latencyNs_;
}

void UsbPackets::clear() {
    held_.clear();
    ready_ = 0;
    partialSinceNs_.reset();
}

}  // namespace zorvane::sim
