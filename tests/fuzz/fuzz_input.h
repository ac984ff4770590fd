// The fuzzer's bytes as two streams: what the test does is read from the front, how the line answers from
// the back, so a mutation of one rarely shifts the other. Both give a fallback once they meet.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane::fuzz {

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), front_(0), back_(size) {}

    bool exhausted() const { return front_ >= back_; }

    std::uint8_t front(std::uint8_t fallback = 0) { return exhausted() ? fallback : data_[front_++]; }
    std::uint8_t back(std::uint8_t fallback = 0) { return exhausted() ? fallback : data_[--back_]; }

    std::uint32_t front32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | front();
        return v;
    }

  private:
    const std::uint8_t* data_;
    std::size_t front_;
    std::size_t back_;
};

}  // namespace zorvane::fuzz
