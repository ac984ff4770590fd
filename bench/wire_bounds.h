// What each measured operation cannot beat: the time its characters spend on the wire and one adapter
// latency per round trip (each burst is written, then its echoes awaited). The one-sensor figures also
// count the reset loop's sleeps, which the link takes on purpose; the many-sensor floors are the wire's
// alone.
#pragma once

#include <cmath>

#include "common/uart_timing.h"

namespace zorvane::bench {

inline double characterMs(double baud) {
    return kBitsPerCharacter * 1000.0 / baud;
}
inline double slotMs() {
    return characterMs(kDataBaud);
}  // 86.8 us

// The reset loop sleeps 2 ms before every look at the queue, so the echo (one character at 9600 baud,
// 1.04 ms, plus the latency) is seen at the first multiple of 2 ms after it is in.
inline double resetMs(double latencyMs) {
    return 2.0 * std::ceil((characterMs(kResetBaud) + latencyMs) / 2.0);
}

// A block of `slots` characters goes out in one burst and comes back in one read.
inline double blockMs(int slots, double latencyMs) {
    return slots * slotMs() + latencyMs;
}

// The window's tick: reset + Match ROM, its eight code bytes, Read Scratchpad and nine bytes of read
// slots in one burst; reset + Read ROM and its 64 read slots in one burst, then Convert T: two resets and
// 232 slot characters in three bursts.
inline double cycleMs(double latencyMs) {
    return 2 * resetMs(latencyMs) + blockMs(152, latencyMs) + blockMs(72, latencyMs) + blockMs(8, latencyMs);
}

// The commands' cycle, each command its own burst: reset, Skip ROM, Read Scratchpad and its 72 read
// slots; reset, Skip ROM and Convert T. Two resets and five bursts, 104 slot characters.
inline double commandCycleMs(double latencyMs) {
    return 2 * resetMs(latencyMs) + 4 * blockMs(8, latencyMs) + blockMs(72, latencyMs);
}

inline double resetSkipRomMs(double latencyMs) {
    return resetMs(latencyMs) + blockMs(8, latencyMs);
}

// Open: the 20 ms the lines settle, then the wake-up byte as eight single-slot round trips.
inline double openMs(double latencyMs) {
    return 20.0 + 8 * blockMs(1, latencyMs);
}

// --- Floors of the many-sensor operations: round trips x latency + the characters' wire time ----------

// The reset character at 9600 baud and its round trip.
inline double wireResetMs(double latencyMs) {
    return characterMs(kResetBaud) + latencyMs;
}

// One pass of the slot-by-slot search: the reset, the command byte, then per ROM bit two read slots and
// one direction slot, each its own round trip.
inline double searchFloorMs(double latencyMs) {
    return wireResetMs(latencyMs) + blockMs(8, latencyMs) + 64 * 3 * blockMs(1, latencyMs);
}

// One pass of the burst search: the reset, then 65 round trips (the command byte with the first bit's
// pair, each direction with the next bit's pair, the last direction alone), 200 slots in all. No search
// can do with fewer: each direction depends on the two bits read before it.
inline double burstSearchFloorMs(double latencyMs) {
    return wireResetMs(latencyMs) + 200 * slotMs() + 65 * latencyMs;
}

// Reset, then Match ROM, the 8 code bytes, Read Scratchpad and 72 read slots in one burst: 152 slots.
inline double matchReadFloorMs(double latencyMs) {
    return wireResetMs(latencyMs) + blockMs(152, latencyMs);
}

}  // namespace zorvane::bench
