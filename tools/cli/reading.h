// One device's result in a round of readings: a count of 1/16 °C, or the message saying why there is none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/cli/rom_text.h"

namespace zorvane::cli {

struct Reading {
    Rom rom{};
    std::optional<std::int16_t> count;
    std::string error;  // empty for a reading
    bool ok() const { return count.has_value(); }
};

}  // namespace zorvane::cli
