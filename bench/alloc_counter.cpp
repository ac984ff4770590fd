// A counting global operator new: the link's scratch buffers and anything else it allocates per cycle
// show up here. The counters are plain integers: the benchmark runs on one thread.
#include "bench/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
zorvane::bench::AllocCount counted;

void* allocate(std::size_t size) {
    ++counted.calls;
    counted.bytes += size;
    return std::malloc(size ? size : 1);
}
}  // namespace

namespace zorvane::bench {
AllocCount allocations() {
    return counted;
}
}  // namespace zorvane::bench

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
