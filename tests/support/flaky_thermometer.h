// A thermometer whose next few addressed scratchpad reads go wrong on the wire, then come right: its
// answers are spoiled during the 72 data slots that follow Match ROM, the code and Read Scratchpad.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/ds18b20.h"

namespace zorvane::testing {

class FlakyThermometer : public sim::Device {
  public:
    enum class Spoil {
        flipFirstBit,  // one bit of the temperature inverted: the CRC fails
        allLow,        // the line held low: nine 0x00, which pass the CRC
        released,      // nobody drives the line: nine 0xFF
    };

    FlakyThermometer(std::shared_ptr<sim::Ds18b20> inner, Spoil spoil, int badReads)
        : inner_(std::move(inner)), spoil_(spoil), badReadsLeft_(badReads) {}

    const sim::Ds18b20& inner() const { return *inner_; }
    int spoiledReads() const { return spoiled_; }

    bool onReset() override {
        slot_ = 0;
        command_ = 0;
        function_ = 0;
        return inner_->onReset();
    }

    bool onSlot(bool masterBit) override {
        const bool low = inner_->onSlot(masterBit);
        const int slot = slot_++;
        // Master bits 0..7 carry the ROM command, 72..79 the function command after Match ROM's 64 bits.
        if (slot < 8) command_ |= masterBit << slot;
        if (slot >= 72 && slot < 80)
            function_ = static_cast<std::uint8_t>((function_ >> 1) | (masterBit << 7));
        const bool inData = command_ == 0x55 && function_ == 0xBE && slot >= 80 && slot < 152;
        if (slot == 80 && inData) spoiling_ = badReadsLeft_ > 0 && (--badReadsLeft_, ++spoiled_, true);
        if (!inData || !spoiling_) return low;
        switch (spoil_) {
            case Spoil::flipFirstBit:
                return slot == 80 ? !low : low;
            case Spoil::allLow:
                return true;
            case Spoil::released:
                return false;
        }
        return low;
    }

    void elapse(std::uint64_t ns) override { inner_->elapse(ns); }

  private:
    std::shared_ptr<sim::Ds18b20> inner_;
    Spoil spoil_;
    int badReadsLeft_;
    int spoiled_ = 0;
    int slot_ = 0;
    std::uint8_t command_ = 0;
    std::uint8_t function_ = 0;
    bool spoiling_ = false;
};

}  // namespace zorvane::testing
