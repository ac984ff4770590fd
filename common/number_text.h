// Numbers as a person types them on a command line or a control line, read one strict way: plain decimal
// digits, a '-' only where a value may be negative, nothing before or after them. No '+', no blanks, no
// hex, no exponent, and a value out of range or too long for its type is no number.
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace zorvane {

// A whole number from `min` to `max`.
template <class T>
std::optional<T> parseWholeNumber(std::string_view text, T min, T max) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || stop != end || value < min || value > max) return std::nullopt;
    return value;
}

// A decimal number such as 21.5, -10.125 or 60, from `min` to `max`.
inline std::optional<double> parseDecimal(std::string_view text, double min, double max) {
    double value = 0;
    const char* end = text.data() + text.size();
    // The fixed format takes no hex and no exponent; from_chars never takes blanks or '+'.
    const auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (text.empty() || ec != std::errc{} || stop != end || !std::isfinite(value) || value < min ||
        value > max)
        return std::nullopt;
    return value;
}

}  // namespace zorvane
