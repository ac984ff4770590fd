// The log's file on Windows: CreateFileW never waits on a file, and GetFileType keeps disk files only (a
// pipe, a console or a device is refused); writes go to the end, SetEndOfFile cuts.
#include <windows.h>

#include "common/translate.h"
#include "platform/win32/wide_text.h"
#include "tools/cli/append_file.h"

namespace zorvane::cli {

struct AppendFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {

bool seekTo(HANDLE file, std::uint64_t offset) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

AppendFile::AppendFile(std::unique_ptr<Handle> handle, std::uint64_t size)
    : handle_(std::move(handle)), size_(size) {}

AppendFile::~AppendFile() {
    CloseHandle(handle_->file);
}

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path, bool create, std::string& error) {
    // CreateFileW returns INVALID_HANDLE_VALUE and leaves the reason in GetLastError; a folder does not
    // open without FILE_FLAG_BACKUP_SEMANTICS.
    const HANDLE file =
        CreateFileW(platform::win32::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND && !create) return nullptr;
    if (file == INVALID_HANDLE_VALUE) {
        error = fill(tr("не удалось открыть файл {} для записи (код ошибки {})"),
                     {path, std::to_string(GetLastError())});
        return nullptr;
    }
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        error = notRegularFileText(path);
        return nullptr;
    }
    return std::unique_ptr<AppendFile>(
        new AppendFile(std::make_unique<Handle>(Handle{file}), static_cast<std::uint64_t>(size.QuadPart)));
}

std::string AppendFile::readAt(std::uint64_t offset, std::size_t count) const {
    std::string bytes(count, '\0');
    DWORD read = 0;
    if (!seekTo(handle_->file, offset) ||
        !ReadFile(handle_->file, bytes.data(), static_cast<DWORD>(count), &read, nullptr))
        read = 0;
    bytes.resize(read);
    return bytes;
}

bool AppendFile::cutTo(std::uint64_t newSize) {
    if (!seekTo(handle_->file, newSize) || !SetEndOfFile(handle_->file)) return false;
    size_ = newSize;
    return true;
}

bool AppendFile::append(const std::string& bytes) {
    // One call: a row lands whole or, cut short by a full disk, is cut off again below.
    DWORD written = 0;
    const bool ok =
        seekTo(handle_->file, size_) &&
        WriteFile(handle_->file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    if (ok && written == bytes.size()) {
        size_ += bytes.size();
        return true;
    }
    if (written > 0) (void)cutTo(size_);
    return false;
}

}  // namespace zorvane::cli
