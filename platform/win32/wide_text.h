// UTF-8 text (every text of the program's source) to the UTF-16 the W functions of Win32 take, so Cyrillic
// shows whatever code page the system runs with.
#pragma once

#include <string>
#include <string_view>

namespace zorvane::platform::win32 {

// The UTF-16 form of `text`; empty when `text` is empty or not valid UTF-8.
std::wstring widen(std::string_view text);

}  // namespace zorvane::platform::win32
