#include "platform/win32/wide_text.h"

#include <windows.h>

#include <climits>

namespace zorvane::platform::win32 {

std::wstring widen(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int bytes = static_cast<int>(text.size());
    // MultiByteToWideChar returns 0 on failure; MB_ERR_INVALID_CHARS makes a malformed sequence a failure
    // instead of a silent U+FFFD.
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, nullptr, 0);
    if (units <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, wide.data(), units) != units)
        return {};
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int units = static_cast<int>(text.size());
    // WideCharToMultiByte returns 0 on failure; WC_ERR_INVALID_CHARS makes a lone surrogate a failure.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), units, utf8.data(), bytes, nullptr,
                            nullptr) != bytes)
        return {};
    return utf8;
}

}  // namespace zorvane::platform::win32
