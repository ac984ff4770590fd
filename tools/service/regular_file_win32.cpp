// A name of the device namespace (\\.\COM1) or a device name Windows finds in any folder (NUL, COM1.txt)
// is refused before anything is opened: opening a serial port raises its DTR line. What is opened must then
// be a file on a disk (GetFileType), not a named pipe or a console.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "common/translate.h"
#include "platform/win32/wide_text.h"
#include "tools/service/device_file_name.h"
#include "tools/service/os_error_text_win32.h"
#include "tools/service/path_text.h"
#include "tools/service/regular_file.h"

namespace zorvane::service {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// The kind of what is at `path` when it is no regular file ("каталог", "устройство"), or none.
std::optional<FileFault> notAFile(const std::string& path) {
    const std::string name = textOf(pathOf(path).filename());
    if (path.starts_with("\\\\.\\") || path.starts_with("\\\\?\\GLOBALROOT") || isWindowsDeviceName(name))
        return FileFault{FileFault::Kind::notRegular, tr("устройство")};
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    // GetFileAttributesExW fails for a path that leads nowhere, and says why.
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &attributes))
        return FileFault{FileFault::Kind::open, win32FileErrorText(GetLastError())};
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return FileFault{FileFault::Kind::notRegular, tr("каталог")};
    return std::nullopt;
}

// What the handle is when it is no file on a disk.
std::optional<std::string> notADiskFile(HANDLE file) {
    switch (GetFileType(file)) {
        case FILE_TYPE_DISK:
            return std::nullopt;
        case FILE_TYPE_PIPE:
            return tr("именованный канал");
        case FILE_TYPE_CHAR:
            return tr("символьное устройство");
        default:
            return tr("не обычный файл");
    }
}

HANDLE openForReading(const std::string& path) {
    // Shared every way, so an editor that has the file open, or replaces it, is not in its way.
    return CreateFileW(widen(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// "BUILTIN\Пользователи", or the SID itself for an account the system cannot name.
std::string accountName(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return domainSize > 0 ? narrow(domain) + "\\" + narrow(name) : narrow(name);
    LPWSTR text = nullptr;
    std::string fallback = "?";
    if (ConvertSidToStringSidW(sid, &text)) fallback = narrow(text);
    LocalFree(text);
    return fallback;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != FALSE;
}

}  // namespace

std::optional<std::string> whyNotReadable(const std::string& path) {
    if (auto fault = notAFile(path)) {
        if (fault->kind == FileFault::Kind::open) return fault->reason;
        return fill(tr("{}, а не обычный файл"), {fault->reason});
    }
    const HANDLE file = openForReading(path);
    if (file == INVALID_HANDLE_VALUE) return win32FileErrorText(GetLastError());
    const auto kind = notADiskFile(file);
    CloseHandle(file);
    if (kind) return fill(tr("{}, а не обычный файл"), {*kind});
    return std::nullopt;
}

std::variant<RegularFile, FileFault> RegularFile::open(const std::string& path) {
    if (auto fault = notAFile(path)) return *fault;
    const HANDLE file = openForReading(path);
    if (file == INVALID_HANDLE_VALUE)
        return FileFault{FileFault::Kind::open, win32FileErrorText(GetLastError())};
    if (const auto kind = notADiskFile(file)) {
        CloseHandle(file);
        return FileFault{FileFault::Kind::notRegular, *kind};
    }
    return RegularFile(reinterpret_cast<std::intptr_t>(file), path);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
    other.handle_ = -1;
}

RegularFile::~RegularFile() {
    if (handle_ != -1) CloseHandle(handleOf(handle_));
}

// An account beside the owner, SYSTEM and the Administrators that an entry of the file's permissions lets
// read or change it. Entries that deny are not subtracted: what is reported may be more than is granted.
OthersAccess RegularFile::othersAccess() const {
    OthersAccess others;
    others.remedy = std::string("icacls \"")
                        .append(path_)
                        .append("\" /inheritance:r /grant:r *S-1-5-18:R *S-1-5-32-544:F");
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // GetSecurityInfo returns the error itself; the handle was opened with READ_CONTROL (GENERIC_READ).
    const DWORD got = GetSecurityInfo(handleOf(handle_), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                      &dacl, nullptr, &descriptor);
    if (got != ERROR_SUCCESS) {
        others.read = others.write = true;
        others.rights = fill(tr("права не прочесть: {}"), {win32FileErrorText(got)});
        return others;
    }
    if (!dacl) {
        others.read = others.write = true;
        others.rights = tr("прав нет: доступ есть у всех");
        LocalFree(descriptor);
        return others;
    }
    std::string names;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) ||
            header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        PSID sid = &ace->SidStart;
        if ((owner && EqualSid(sid, owner)) || isWellKnown(sid, WinLocalSystemSid) ||
            isWellKnown(sid, WinBuiltinAdministratorsSid))
            continue;
        const ACCESS_MASK mask = ace->Mask;
        const bool reads = mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL);
        const bool writes = mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL |
                                    WRITE_DAC | WRITE_OWNER);
        if (!reads && !writes) continue;
        others.read = others.read || reads;
        others.write = others.write || writes;
        names.append(names.empty() ? "" : ", ").append(accountName(sid));
    }
    LocalFree(descriptor);
    others.rights = fill(tr("доступ есть у: {}"), {names});
    return others;
}

std::variant<std::size_t, std::string> RegularFile::readSome(char* into, std::size_t size) {
    DWORD read = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    if (!ReadFile(handleOf(handle_), into, asked, &read, nullptr)) return win32FileErrorText(GetLastError());
    return static_cast<std::size_t>(read);
}

std::size_t RegularFile::sizeHint() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(handle_), &size) || size.QuadPart < 0) return 0;
    return static_cast<std::size_t>(size.QuadPart);
}

}  // namespace zorvane::service
