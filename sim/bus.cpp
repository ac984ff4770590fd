// The adapter's echo rules over the devices attached to the bus, with the fault switches applied.
#include "sim/bus.h"

#include <algorithm>

namespace zorvane::sim {
namespace {

// A device holding the line low through the first ~30 us of a slot clears the start of the character:
// at 115200 baud that is data bits 0..2 (8.7 us each after the start bit).
constexpr std::uint8_t kSlotLowMask = 0xF8;

bool isResetPulse(std::uint8_t ch, std::uint32_t baud) {
    return baud == kResetBaud && (ch & 0x0F) == 0;
}

}  // namespace

void Bus::attach(std::shared_ptr<Device> device) {
    if (device) devices_.push_back(std::move(device));
}

void Bus::detach(const Device* device) {
    std::erase_if(devices_, [device](const auto& d) { return d.get() == device; });
}

bool Bus::chance(double rate) {
    if (rate <= 0) return false;
    if (rate >= 1) return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < rate;
}

std::uint8_t Bus::wireLevel(std::uint8_t ch, std::uint32_t baud) {
    if (isResetPulse(ch, baud)) {
        bool presence = false;
        for (auto& d : devices_) presence = d->onReset() || presence;  // every device sees the reset
        return presence ? static_cast<std::uint8_t>(ch & presenceEcho_) : ch;
    }
    if (baud != kDataBaud) return ch;  // neither a reset nor a slot: devices see nothing they know

    const bool masterBit = (ch & 1) != 0;
    bool low = false;
    for (auto& d : devices_) low = d->onSlot(masterBit) || low;  // wired-AND: anyone can pull low
    if (masterBit && chance(faults_.flipRate)) low = !low;
    return low ? static_cast<std::uint8_t>(ch & kSlotLowMask) : ch;
}

Echo Bus::transmit(std::uint8_t ch, std::uint32_t baud) {
    std::uint8_t level = wireLevel(ch, baud);  // devices see the character even when the echo is lost
    if (faults_.holdLow) level = 0x00;
    Echo echo;
    if (faults_.silent || chance(faults_.dropRate)) return echo;
    echo.push(level);
    if (faults_.extraEchoes > 0) {
        --faults_.extraEchoes;
        echo.push(level);
    } else if (chance(faults_.doubleRate)) {
        echo.push(level);
    }
    return echo;
}

void Bus::elapse(std::uint64_t ns) {
    for (auto& d : devices_) d->elapse(ns);
}

std::uint8_t Bus::foreignByte() {
    return static_cast<std::uint8_t>(rng_());
}

}  // namespace zorvane::sim
