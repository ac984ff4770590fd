// Numbers as the service writes them in its metrics, its log and the command's environment: the
// shortest text that reads back as the same double (21.0625, 0.1, -10.5).
#pragma once

#include <charconv>
#include <string>

namespace zorvane::service {

inline std::string shortestText(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace zorvane::service
