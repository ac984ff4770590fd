// The doctor's checks, one per step: each says ok, or what failed with one plain sentence on the likely
// cause and what to try. Line checks come first (echoes, latency, reset, search), then each device's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "thermometer/bus_search.h"
#include "thermometer/genuine_probe.h"
#include "tools/cli/rom_text.h"

namespace zorvane::cli {

struct StepResult {
    bool ok = false;
    std::string text;
    bool stop = false;     // the steps after this one cannot tell anything
    bool warning = false;  // ok, yet worth the user's attention (a slow adapter): shown, not failed
};

// Read slots on the idle bus at 115200 baud must come back as sent.
StepResult checkEchoes(std::int32_t id);
// The round trip of one burst, less its wire time: a USB adapter's latency timer shows here. Above 4 ms it
// is a warning with the advice for `port`; past what the link's echo wait allows, a failure.
StepResult checkLatency(std::int32_t id, const std::string& port);
// The reset pulse gets a presence answer, and the line is free again after it.
StepResult checkReset(std::int32_t id);

struct SearchStep {
    StepResult step;
    std::vector<Rom> roms;
};
SearchStep checkSearch(std::int32_t id, int retries, const thermometer::SearchProgress& onFound = {});

// Genuine or clone, from the probe (thermometer::probeGenuine, run before the device's other checks so that
// it sees the scratchpad as found): the verdict with its tells (a clone is a warning), or what failed on the
// bus.
StepResult genuineStep(const thermometer::GenuineProbe& probe);

// Power supply, scratchpad, conversion time and the power-on value of one device.
std::vector<StepResult> checkDevice(std::int32_t id, const Rom& rom, int retries);

}  // namespace zorvane::cli
