#include "tools/cli/temperature_text.h"

#include <cstdlib>

namespace zorvane::cli {

namespace {

// Ten-thousandths: 1/16 °C is 625 of them, and 1/16 °C in Fahrenheit (9/80 °F) is 1125.
constexpr std::int64_t kScale = 10000;

std::string decimalText(std::int64_t tenThousandths) {
    const bool negative = tenThousandths < 0;
    const std::int64_t magnitude = std::llabs(tenThousandths);
    std::string text;
    if (negative) text += '-';
    text += std::to_string(magnitude / kScale);
    std::string fraction = std::to_string(kScale + magnitude % kScale).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) {
        text += '.';
        text += fraction;
    }
    return text;
}

std::int64_t celsiusTenThousandths(std::int16_t count) {
    return std::int64_t{count} * 625;
}

std::int64_t fahrenheitTenThousandths(std::int16_t count) {
    return std::int64_t{count} * 1125 + 32 * kScale;
}

}  // namespace

std::string celsiusText(std::int16_t count) {
    return decimalText(celsiusTenThousandths(count));
}

std::string fahrenheitText(std::int16_t count) {
    return decimalText(fahrenheitTenThousandths(count));
}

}  // namespace zorvane::cli
