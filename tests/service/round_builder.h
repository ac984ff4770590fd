// Rounds as a bus loop hands them over, built by hand for the service's tests.
#pragma once

#include <optional>
#include <string>

#include "thermometer/bus_loop.h"
#include "tools/cli/rom_text.h"

namespace zorvane::service::test_rounds {

inline thermometer::Rom rom(const char* text) {
    return cli::parseRom(text).rom;
}

// A reading of `celsius` (in 1/16 °C steps), or the failure given.
inline thermometer::Reading reading(const char* code, std::optional<double> celsius, std::int64_t timeMs,
                                    thermometer::Failure failure = thermometer::Failure::none) {
    thermometer::Reading r;
    r.rom = rom(code);
    r.timeMs = timeMs;
    if (celsius) {
        r.count = static_cast<std::int16_t>(*celsius * 16);
        r.resolutionBits = 12;
    } else {
        r.failure = failure;
        r.error = "ошибка";
    }
    return r;
}

inline thermometer::Round round(std::uint64_t index, std::int64_t startMs,
                                std::vector<thermometer::Reading> readings, bool up = true,
                                std::uint64_t durationUs = 800'000) {
    thermometer::Round r;
    r.index = index;
    r.startMs = startMs;
    r.durationUs = durationUs;
    r.adapterUp = up;
    r.readings = std::move(readings);
    return r;
}

inline constexpr const char* kFridge = "28FF4A1B2C3D003B";
inline constexpr const char* kFreezer = "28FF4A1B2C3D0165";
inline constexpr const char* kRoom = "28FF4A1B2C3D0287";

}  // namespace zorvane::service::test_rounds
