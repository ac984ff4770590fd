#include <winsock2.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/wide_text.h"
#include "tools/service/socket_error_text.h"

namespace zorvane::service {

std::string socketErrorText(int code) {
    // Below Winsock's codes: the C library's errno, which libmosquitto sets for its own causes.
    if (code < WSABASEERR) return std::strerror(code);
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length ? platform::win32::narrow(std::wstring_view(text, length)) : std::string();
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    return message.empty() ? "WSA " + std::to_string(code) : message;
}

bool connectionCutCode(int code) {
    return code == WSAECONNRESET || code == WSAECONNABORTED || code == ECONNRESET || code == EPIPE;
}

}  // namespace zorvane::service
