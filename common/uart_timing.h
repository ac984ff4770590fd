// The UART side of a passive 1-Wire adapter: what one character costs on the wire and the two line speeds
// the link uses. Shared by the link, every serial facility, the bus model and the benchmarks.
#pragma once

#include <cstdint>

namespace zorvane {

// One character is 10 bits on the wire (start, 8 data, stop): 86.8 us at 115200 baud, 1.04 ms at 9600.
inline constexpr std::uint32_t kBitsPerCharacter = 10;

// The reset pulse only: 0xF0 at 9600 baud holds the line low for 520 us (the start bit and four zero
// bits), inside the 480..960 us a reset asks for, and its echo spans the presence window after it.
inline constexpr std::uint32_t kResetBaud = 9600;
// Time slots and idle: at 115200 baud one character is one slot, the start bit (8.7 us) starting it and
// the data bits after it sampling the bus. Every port opens at this speed.
inline constexpr std::uint32_t kDataBaud = 115200;

inline constexpr std::uint64_t kNsPerSecond = 1'000'000'000;

// The wire time of one character at `baud`, in nanoseconds (rounded down); 0 for baud 0.
constexpr std::uint64_t characterNs(std::uint32_t baud) {
    return baud == 0 ? 0 : kBitsPerCharacter * kNsPerSecond / baud;
}

// The wire time of `characters` back-to-back characters at `baud`, in nanoseconds.
constexpr std::uint64_t wireNs(std::uint64_t characters, std::uint32_t baud) {
    return characters * characterNs(baud);
}

}  // namespace zorvane
