// A command for the alarm runner's tests under Wine, standing in for a user's script:
//   alarm_helper args FILE ARG...  writes each ARG, as the C runtime read it from the command line, on a line
//                                  of FILE (UTF-8)
//   alarm_helper env FILE NAME...  writes NAME=VALUE of each environment variable on a line of FILE (UTF-8)
//   alarm_helper leave FILE        starts "alarm_helper beat FILE" on its own and ends at once
//   alarm_helper beat FILE         adds a byte to FILE every 100 ms for a minute
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/wide_text.h"

int wmain(int argc, wchar_t** argv) {
    using zorvane::platform::win32::narrow;
    if (argc < 3) return 2;
    const std::wstring mode = argv[1];
    const std::wstring file = argv[2];
    if (mode == L"args") {
        std::ofstream out(std::filesystem::path(file), std::ios::binary);
        for (int i = 3; i < argc; ++i) out << narrow(argv[i]) << "\n";
        return 0;
    }
    if (mode == L"env") {
        std::ofstream out(std::filesystem::path(file), std::ios::binary);
        for (int i = 3; i < argc; ++i) {
            wchar_t value[1024] = {};
            const DWORD length = GetEnvironmentVariableW(argv[i], value, 1024);
            out << narrow(argv[i]) << "=" << narrow(std::wstring(value, length)) << "\n";
        }
        return 0;
    }
    if (mode == L"leave") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" beat \"" + file + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &started))
            return 3;
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        return 0;
    }
    if (mode == L"beat") {
        for (int i = 0; i < 600; ++i) {
            std::ofstream(std::filesystem::path(file), std::ios::binary | std::ios::app) << ".";
            Sleep(100);
        }
        return 0;
    }
    return 2;
}
