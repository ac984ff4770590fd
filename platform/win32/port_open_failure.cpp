#include "platform/port_open_failure.h"

#include <windows.h>

#include "common/translate.h"
#include "platform/win32/wide_text.h"

namespace zorvane::platform {

std::string portOpenFailureCause(const std::string& name) {
    const std::wstring path = L"\\\\.\\" + win32::widen(name);
    // CreateFileW returns INVALID_HANDLE_VALUE and leaves the reason in GetLastError.
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return fill(tr("порт {} открывается, но не принимает настройки линии: проверьте драйвер адаптера"),
                    {name});
    }
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return fill(
                tr("порта {} нет: проверьте, что адаптер подключён, и номер порта в диспетчере устройств"),
                {name});
        case ERROR_ACCESS_DENIED:
            return fill(tr("порт {} занят другой программой: закройте её и повторите"), {name});
        default:
            return fill(tr("порт {} не открывается (код ошибки {})"), {name, std::to_string(error)});
    }
}

}  // namespace zorvane::platform
