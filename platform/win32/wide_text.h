// Between UTF-8 (every text of the program's source, and the port names the link takes) and the UTF-16 the
// W functions of Win32 take, so Cyrillic shows whatever code page the system runs with.
#pragma once

#include <string>
#include <string_view>

namespace zorvane::platform::win32 {

// The UTF-16 form of `text`; empty when `text` is empty or not valid UTF-8.
std::wstring widen(std::string_view text);
// The UTF-8 form of `text`; empty when `text` is empty or holds a lone surrogate.
std::string narrow(std::wstring_view text);

}  // namespace zorvane::platform::win32
