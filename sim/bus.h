// The adapter and the wire: every character the serial port sends comes back as an echo in which any
// device pulling the bus low shows up as zero bits. At 9600 baud a character whose low nibble is 0 is a
// reset pulse (0xF0: start bit plus four zero bits hold the line low for 520 us); at 115200 baud every
// character is one time slot, its low data bit telling write-0 from write-1/read. No OS calls, no clock:
// whoever drives the model says how much time passes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/uart_timing.h"
#include "sim/device.h"

namespace zorvane::sim {

// Fault switches of the adapter and the wire. Rates are probabilities per character in 0..1.
struct AdapterFaults {
    bool silent = false;         // the receive line is dead: nothing echoes
    bool holdLow = false;        // the bus is shorted to ground: every echo reads 0x00
    int extraEchoes = 0;         // the next N characters each echo twice (counts down)
    double dropRate = 0;         // an echo goes missing
    double doubleRate = 0;       // an echo arrives twice
    double flipRate = 0;         // a slot's sampled bit is inverted (noise on a long cable)
    bool foreignStream = false;  // a wrong device on the port streams bytes of its own (see foreignByte)
};

// The echo of one character: none, one or two characters.
struct Echo {
    std::array<std::uint8_t, 2> bytes{};
    std::uint8_t count = 0;
    void push(std::uint8_t b) {
        if (count < bytes.size()) bytes[count++] = b;
    }
};

class Bus {
  public:
    explicit Bus(std::uint64_t seed = 1) : rng_(seed) {}

    void attach(std::shared_ptr<Device> device);
    void detach(const Device* device);
    void detachAll() { devices_.clear(); }
    const std::vector<std::shared_ptr<Device>>& devices() const { return devices_; }

    AdapterFaults& faults() { return faults_; }
    void reseed(std::uint64_t seed) { rng_.seed(seed); }

    // The echo that a device pulling the line low turns the character into in a read slot.
    void setPresenceEcho(std::uint8_t echo) { presenceEcho_ = echo; }

    // The port put `ch` on the wire at `baud`; returns what comes back on the receive line.
    Echo transmit(std::uint8_t ch, std::uint32_t baud);

    // Bus time passes (conversions finish).
    void elapse(std::uint64_t ns);

    // The next byte of the foreign stream, when faults().foreignStream is on.
    std::uint8_t foreignByte();

  private:
    bool chance(double rate);
    std::uint8_t wireLevel(std::uint8_t ch, std::uint32_t baud);

    std::vector<std::shared_ptr<Device>> devices_;
    AdapterFaults faults_;
    std::mt19937_64 rng_;
    std::uint8_t presenceEcho_ = 0xE0;
};

}  // namespace zorvane::sim
