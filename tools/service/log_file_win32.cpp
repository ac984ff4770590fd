#include "tools/service/log_file_win32.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/win32/wide_text.h"

namespace zorvane::service {

using platform::win32::widen;

std::string localTimeText() {
    SYSTEMTIME utc{}, local{};
    GetSystemTime(&utc);
    // Fails only for a time outside the zone's rules; UTC stands in with its offset of zero.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    FILETIME utcTime{}, localTime{};
    SystemTimeToFileTime(&utc, &utcTime);
    SystemTimeToFileTime(&local, &localTime);
    const auto ticks = [](const FILETIME& t) {
        return static_cast<long long>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    };
    // FILETIME counts 100 ns; the offset is whole minutes.
    const long long offset = (ticks(localTime) - ticks(utcTime)) / 600'000'000LL;
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u %c%02lld:%02lld", local.wYear,
                  local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds,
                  offset < 0 ? '-' : '+', std::llabs(offset) / 60, std::llabs(offset) % 60);
    return text;
}

LogFile::LogFile(std::string path, std::uint64_t limit) : path_(std::move(path)), limit_(limit) {
    open();
}

LogFile::~LogFile() {
    if (handle_) CloseHandle(handle_);
}

void LogFile::open() {
    const HANDLE file = CreateFileW(widen(path_).c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    handle_ = file;
    size_ = static_cast<std::uint64_t>(size.QuadPart);
}

void LogFile::write(const std::string& line) {
    const std::string text = localTimeText() + " zorvaned: " + line + "\r\n";
    const std::lock_guard lock(mutex_);
    if (handle_ && size_ > 0 && size_ + text.size() > limit_) {
        CloseHandle(handle_);
        handle_ = nullptr;
        // Fails while another program holds the old file without sharing its deletion: the log then grows
        // on in the file it has.
        MoveFileExW(widen(path_).c_str(), widen(path_ + ".1").c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    if (!handle_) open();
    if (!handle_) return;
    DWORD written = 0;
    if (WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) size_ += written;
}

}  // namespace zorvane::service
