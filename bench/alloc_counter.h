// Counts the program's heap allocations (the global operator new is replaced in alloc_counter.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane::bench {

struct AllocCount {
    std::uint64_t calls = 0;
    std::uint64_t bytes = 0;
};

AllocCount allocations();

}  // namespace zorvane::bench
