// Standard error on Windows: UTF-16 through WriteConsoleW to a console, so Cyrillic shows whatever its
// code page; UTF-8 bytes through WriteFile when redirected to a file or a pipe.
#include <windows.h>

#include <mutex>

#include "platform/win32/wide_text.h"
#include "tools/service/service_log.h"

namespace zorvane::service {

namespace {

void writeWhole(DWORD stream, const std::string& text) {
    const HANDLE handle = GetStdHandle(stream);
    // A service has no standard streams; a failed write of the log has nowhere to go.
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
    DWORD mode = 0;
    // GetConsoleMode fails for anything that is not a console.
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = platform::win32::widen(text);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                       nullptr) ||
            written == 0)
            break;
        done += written;
    }
}

}  // namespace

void logToStderr(const std::string& line) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    writeWhole(STD_ERROR_HANDLE, "zorvaned: " + line + "\n");
}

void printToStdout(const std::string& text) {
    writeWhole(STD_OUTPUT_HANDLE, text);
}

}  // namespace zorvane::service
