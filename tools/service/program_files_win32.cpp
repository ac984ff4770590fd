#include "tools/service/program_files_win32.h"

#include <windows.h>

#include "platform/win32/wide_text.h"
#include "tools/service/path_text.h"

namespace zorvane::service {

std::string programPath() {
    std::wstring path(MAX_PATH, L'\0');
    // GetModuleFileNameW truncates to the buffer and says so with ERROR_INSUFFICIENT_BUFFER: grow it.
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return textOf(std::filesystem::path(path));
}

std::string programDirectory() {
    return textOf(pathOf(programPath()).parent_path());
}

std::string defaultPageDir() {
    return programDirectory() + "\\page";
}

std::string defaultChartJs(const std::string& pageDir) {
    return pageDir + "\\chart.js";
}

}  // namespace zorvane::service
