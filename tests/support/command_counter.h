// A listener on the simulated bus that answers nothing and counts what the master asked of every device at
// once: the function command that follows Skip ROM after each reset (Read Power Supply, Convert T).
#pragma once

#include <cstdint>
#include <map>

#include "common/onewire_protocol.h"
#include "sim/device.h"

namespace zorvane::testing {

class CommandCounter : public sim::Device {
  public:
    // How often `function` went out after Skip ROM.
    int count(std::uint8_t function) const {
        const auto found = counts_.find(function);
        return found == counts_.end() ? 0 : found->second;
    }
    void clear() { counts_.clear(); }

    bool onReset() override {
        slot_ = 0;
        rom_ = function_ = 0;
        return false;
    }

    bool onSlot(bool masterBit) override {
        const int slot = slot_++;
        if (slot < 8) rom_ = static_cast<std::uint8_t>(rom_ | masterBit << slot);
        if (slot >= 8 && slot < 16)
            function_ = static_cast<std::uint8_t>(function_ | masterBit << (slot - 8));
        if (slot == 15 && rom_ == kCmdSkipRom) ++counts_[function_];
        return false;
    }

  private:
    int slot_ = 0;
    std::uint8_t rom_ = 0;
    std::uint8_t function_ = 0;
    std::map<std::uint8_t, int> counts_;
};

}  // namespace zorvane::testing
