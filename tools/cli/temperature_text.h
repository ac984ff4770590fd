// The temperature as text, exactly: a thermometer counts in 1/16 °C, so count / 16 (and count × 9 / 80
// + 32 in Fahrenheit) always ends after at most four decimals, and is written as the shortest decimal
// that is exactly that value: 25.0625, -10.125, 85, 0.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane::cli {

std::string celsiusText(std::int16_t count);
std::string fahrenheitText(std::int16_t count);

}  // namespace zorvane::cli
