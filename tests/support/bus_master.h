// A bus master for tests of the bus model, straight on the bus (no link, no serial line), so that a fault in
// the link cannot hide one in the model or the other way round.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bus.h"
#include "sim/ds18b20.h"

namespace zorvane::testing {

using sim::Bus;
using sim::Ds18b20;
using sim::Echo;

// A bus master speaking in characters as the serial adapter does: 0xF0 at 9600 baud is a reset,
// at 115200 baud 0xFF is a write-1 or read slot and 0x00 a write-0 slot.
class Master {
  public:
    explicit Master(Bus& bus) : bus_(bus) {}

    bool reset() { return echo(0xF0, kResetBaud) != 0xF0; }
    bool slot(bool bit) { return echo(bit ? 0xFF : 0x00, kDataBaud) == 0xFF; }
    void writeByte(std::uint8_t value) {
        for (int k = 0; k < 8; ++k) slot((value >> k) & 1);
    }
    std::uint8_t readByte() {
        std::uint8_t value = 0;
        for (int k = 0; k < 8; ++k)
            if (slot(true)) value |= static_cast<std::uint8_t>(1u << k);
        return value;
    }
    std::vector<std::uint8_t> readBytes(int n) {
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < n; ++i) bytes.push_back(readByte());
        return bytes;
    }
    bool skipRom() {
        if (!reset()) return false;
        writeByte(Ds18b20::kSkipRom);
        return true;
    }
    Ds18b20::Scratchpad readScratchpad() {
        Ds18b20::Scratchpad pad{};
        writeByte(Ds18b20::kReadScratchpad);
        for (auto& b : pad) b = readByte();
        return pad;
    }

  private:
    std::uint8_t echo(std::uint8_t ch, std::uint32_t baud) {
        const Echo e = bus_.transmit(ch, baud);
        return e.count > 0 ? e.bytes[0] : 0xFF;
    }
    Bus& bus_;
};

}  // namespace zorvane::testing
