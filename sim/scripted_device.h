// A device for tests of the slot layer: answers resets with presence (or not) and read slots with a
// queue of given bits; once the queue is empty it leaves the line alone (reads 1).
#pragma once

#include <deque>

#include "sim/device.h"

namespace zorvane::sim {

class ScriptedDevice : public Device {
  public:
    explicit ScriptedDevice(bool presence = true) : presence_(presence) {}

    void setPresence(bool presence) { presence_ = presence; }
    void answer(std::initializer_list<int> bits) {
        for (int b : bits) bits_.push_back(b != 0);
    }
    // Queues the bits of `value`, LSB first, as the bus carries them.
    void answerByte(std::uint8_t value) {
        for (int i = 0; i < 8; ++i) bits_.push_back(((value >> i) & 1) != 0);
    }

    int resets() const { return resets_; }
    int slots() const { return slots_; }
    const std::deque<bool>& masterBits() const { return masterBits_; }

    bool onReset() override {
        ++resets_;
        return presence_;
    }

    bool onSlot(bool masterBit) override {
        ++slots_;
        masterBits_.push_back(masterBit);
        if (!masterBit || bits_.empty()) return false;
        const bool bit = bits_.front();
        bits_.pop_front();
        return !bit;
    }

  private:
    bool presence_;
    std::deque<bool> bits_;
    std::deque<bool> masterBits_;
    int resets_ = 0;
    int slots_ = 0;
};

}  // namespace zorvane::sim
