/*
 * Hands one command at a time to the script by renaming a finished file to "request", then polls
 * for "done" and deletes it as the confirmation.
 */
#include "script_channel.h"

#include <windows.h>

namespace zorvane::testing {

bool ScriptChannel::request(const std::string& command, unsigned timeoutMs) {
    const std::wstring partial = directory_ + L"\\request.tmp";
    const std::wstring ready = directory_ + L"\\request";
    const std::wstring done = directory_ + L"\\done";
    // A late "done" from a request that timed out would otherwise confirm this one at once.
    DeleteFileW(done.c_str());

    // Written under a temporary name and renamed, so the script never reads half a command.
    const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const std::string line = command + "\n";
    DWORD written = 0;
    const bool ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                    written == line.size();
    CloseHandle(file);
    if (!ok || !MoveFileExW(partial.c_str(), ready.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;

    const DWORD start = GetTickCount();
    while (GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(5);
    }
    DeleteFileW(done.c_str());
    return true;
}

}  // namespace zorvane::testing
