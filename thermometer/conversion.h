// The wait for a conversion that has been started: polled with read slots while every device on the bus
// is powered externally (each holds the slots low until it is done), slept to the resolution's bound when
// one is parasite-powered, which cannot signal, or when a poll fails.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace zorvane::thermometer {

struct ConversionWait {
    bool finished = false;  // the devices said so (never on a parasite-powered bus)
    bool timedOut = false;  // polled to the bound and still busy: the conversion failed
    bool stopped = false;   // a stop was requested during the wait
    std::uint64_t us = 0;   // how long the wait took
    std::string error;      // the link's message when a poll failed (the bound was slept through then)
};

// Reset, Match ROM `rom` and Convert T: that device alone starts a conversion. False with the link's
// status when a step failed.
bool startConversionOf(std::int32_t id, const std::array<std::uint8_t, 8>& rom);

// What Read Power Supply after Skip ROM says of the bus: whether every device on it signals the end of a
// conversion (external power), not every one does (a parasite-powered device among them), or the bus gave
// no answer that can be trusted (no presence, a failed exchange, slots a noisy line flipped).
enum class BusPower { external, parasite, unknown };
BusPower readBusPower(std::int32_t id);

// True unless the bus answered that every device on it is powered externally: only then can the end of a
// conversion be polled.
bool parasiteOnBus(std::int32_t id);

// Waits at most `boundUs` for the conversion started on the resolved port `id`. `stopRequested` is
// polled at least every 50 ms.
ConversionWait waitForConversion(std::int32_t id, std::uint32_t boundUs, bool parasite,
                                 const std::function<bool()>& stopRequested = {});

// A conversion of the device `rom` alone, started and waited for as above. One the link broke off, at its
// start or at a poll (an echo lost on a loaded machine or a noisy line), is run again, up to `retries`
// more times, so a hiccup of the link is never taken for the device failing; one still busy at the bound
// is the device's own failure and is not run again.
struct OwnConversion {
    bool started = false;  // the last try's Convert T went out; false: `wait.error` says why not
    ConversionWait wait;
};
OwnConversion convertAlone(std::int32_t id, const std::array<std::uint8_t, 8>& rom, std::uint32_t boundUs,
                           bool parasite, int retries);

}  // namespace zorvane::thermometer
