// The Windows port names and texts. The open is tried again by hand to learn what the link's open could not
// tell.
#include <windows.h>

#include "platform/win32/wide_text.h"
#include "tools/cli/doctor_platform.h"

namespace zorvane::cli {

std::string resolvePortName(const std::string& typed) {
    return typed;
}

std::string portOpenFailureCause(const std::string& name) {
    const std::wstring path = L"\\\\.\\" + platform::win32::widen(name);
    // CreateFileW returns INVALID_HANDLE_VALUE and leaves the reason in GetLastError.
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return "порт " + name + " открывается, но не принимает настройки линии: проверьте драйвер адаптера";
    }
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "порта " + name +
                   " нет: проверьте, что адаптер подключён, и номер порта в диспетчере устройств";
        case ERROR_ACCESS_DENIED:
            return "порт " + name + " занят другой программой: закройте её и повторите";
        default:
            return "порт " + name + " не открывается (код ошибки " + std::to_string(error) + ")";
    }
}

std::string latencyTimerHint(const std::string& name) {
    return "уменьшите таймер задержки до 1 мс: Диспетчер устройств → " + name +
           " → Параметры порта → Дополнительно → Время ожидания (Latency Timer)";
}

}  // namespace zorvane::cli
