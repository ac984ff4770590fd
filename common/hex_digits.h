// Hexadecimal digits as ROM codes and bytes are written: upper case out, either case in.
#pragma once

namespace zorvane {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of one hexadecimal digit; -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace zorvane
