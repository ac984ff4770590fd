// The wait for a conversion that has been started: polled with read slots until every externally powered
// device lets go of the line, or slept through to the bound on a parasite-powered bus, which cannot signal.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane::cli {

struct ConversionWait {
    bool finished = false;  // the devices said so (never on a parasite-powered bus)
    std::uint64_t us = 0;   // how long the wait took
    std::string error;      // the link's message when a poll failed
};

ConversionWait waitForConversion(std::int32_t id, std::uint32_t boundUs, bool parasite);

}  // namespace zorvane::cli
