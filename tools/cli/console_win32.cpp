// Standard output and error on Windows: UTF-16 through WriteConsoleW to a console, UTF-8 bytes through
// WriteFile when redirected to a file or a pipe.
#include <windows.h>

#include "platform/win32/wide_text.h"
#include "tools/cli/console.h"

namespace zorvane::cli {

bool ConsoleSink::isTerminal() const {
    DWORD mode = 0;
    // GetConsoleMode fails for anything that is not a console.
    return GetConsoleMode(GetStdHandle(stream_ == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
                          &mode) != 0;
}

bool ConsoleSink::write(const std::string& line) {
    const HANDLE handle = GetStdHandle(stream_ == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
    DWORD mode = 0;
    // GetConsoleMode fails for anything that is not a console: a file or a pipe.
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = platform::win32::widen(line);
        DWORD written = 0;
        return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
    }
    std::size_t done = 0;
    while (done < line.size()) {
        DWORD written = 0;
        if (!WriteFile(handle, line.data() + done, static_cast<DWORD>(line.size() - done), &written,
                       nullptr) ||
            written == 0)
            return false;
        done += written;
    }
    return true;
}

}  // namespace zorvane::cli
