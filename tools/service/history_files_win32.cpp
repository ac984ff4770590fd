// A file is known by its volume's serial number and its index on the volume, as a handle opened with no
// access at all gives them: that open never stands in SQLite's way. The history takes its directory's
// permissions (install gives %ProgramData%\Zorvane its own): there are no modes to repair.
#include <windows.h>

#include <filesystem>

#include "platform/win32/wide_text.h"
#include "tools/service/history_files.h"
#include "tools/service/path_text.h"

namespace zorvane::service {

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    const HANDLE file = CreateFileW(platform::win32::widen(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // It fails for a file deleted (or not yet made); any other failure is no file we can use either.
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!known) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

void makeHistoryDirectory(const std::string& file) {
    std::error_code ec;
    // A failure is left for the open to report.
    std::filesystem::create_directories(pathOf(file).parent_path(), ec);
}

void repairHistoryModes(const std::string&) {}

}  // namespace zorvane::service
