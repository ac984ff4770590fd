// Windows grants by its permissions' entries, which access() does not read: what the service will do is
// tried instead, harmlessly: the history opened for writing without a change, a scratch file made in its
// directory and gone when closed, the program opened for reading.
#include <windows.h>

#include <cctype>
#include <filesystem>

#include "common/translate.h"
#include "platform/win32/wide_text.h"
#include "tools/service/device_file_name.h"
#include "tools/service/os_error_text_win32.h"
#include "tools/service/path_text.h"
#include "tools/service/run_time_faults.h"

namespace zorvane::service {
namespace {

using platform::win32::widen;

std::optional<DWORD> attributesOf(const std::string& path, DWORD& error) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = GetLastError();
        return std::nullopt;
    }
    return attributes;
}

bool isDevice(const std::string& path) {
    return path.starts_with("\\\\.\\") || isWindowsDeviceName(textOf(pathOf(path).filename()));
}

// Opens and closes `path` with `access`; the Win32 error when it cannot be.
std::optional<DWORD> openFails(const std::string& path, DWORD access) {
    const HANDLE file =
        CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    return std::nullopt;
}

// Makes a file in `directory` that is deleted as it is closed; the Win32 error when it cannot be made.
std::optional<DWORD> cannotMakeFileIn(const std::string& directory) {
    const std::string probe =
        directory + "\\.zorvaned-check-" + std::to_string(GetCurrentProcessId()) + ".tmp";
    const HANDLE file = CreateFileW(widen(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> historyFault(const std::string& path, const std::string&) {
    DWORD error = 0;
    if (isDevice(path)) return fill(tr("{} — {}, а не файл базы"), {path, tr("устройство")});
    if (const auto attributes = attributesOf(path, error)) {
        if (*attributes & FILE_ATTRIBUTE_DIRECTORY)
            return fill(tr("{} — каталог: нужен путь к файлу базы в каталоге"), {path});
        if (const auto failed = openFails(path, GENERIC_READ | GENERIC_WRITE))
            return fill(tr("файл истории {} недоступен для записи: {}"),
                        {path, win32FileErrorText(*failed, FileUse::write)});
    }
    // SQLite keeps its -wal and -shm files beside the database: the directory itself must be writable. A
    // missing one the service makes, with those above it, in the nearest directory that is there.
    const std::filesystem::path directory = pathOf(path).parent_path();
    std::filesystem::path existing = directory;
    std::optional<DWORD> attributes;
    while (!(attributes = attributesOf(textOf(existing), error))) {
        // ERROR_DIRECTORY, a file standing where a directory above it should be, the walk up finds too.
        const bool missing =
            error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY;
        if (!missing || existing == existing.parent_path())
            return fill(tr("каталог истории {} недоступен: {}"),
                        {textOf(directory), win32FileErrorText(error)});
        existing = existing.parent_path();
    }
    if (!(*attributes & FILE_ATTRIBUTE_DIRECTORY)) return fill(tr("{} — не каталог"), {textOf(existing)});
    if (const auto failed = cannotMakeFileIn(textOf(existing))) {
        const std::string why = win32FileErrorText(*failed, FileUse::write);
        if (existing == directory)
            return fill(tr("каталог истории {} недоступен для записи: {}"), {textOf(directory), why});
        return fill(tr("каталога истории {} нет, и служба не может его создать: каталог {} недоступен для "
                       "записи: {}"),
                    {textOf(directory), textOf(existing), why});
    }
    return std::nullopt;
}

std::optional<std::string> commandFault(const std::string& program) {
    const auto notRun = [&](const std::string& why) {
        return fill(tr("программа {} не запускается: {}"), {program, why});
    };
    const auto notAProgram = [&](const std::string& kind) {
        return fill(tr("программа {} — {}, а не программа"), {program, kind});
    };
    DWORD error = 0;
    if (isDevice(program)) return notAProgram(tr("устройство"));
    const auto attributes = attributesOf(program, error);
    if (!attributes) return notRun(win32FileErrorText(error, FileUse::run));
    if (*attributes & FILE_ATTRIBUTE_DIRECTORY) return notAProgram(tr("каталог"));
    // CreateProcessW runs programs and, through the command interpreter, batch files; nothing else.
    std::string extension = textOf(pathOf(program).extension());
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".exe" && extension != ".com" && extension != ".bat" && extension != ".cmd")
        return notRun(tr("нужен файл .exe, .com, .bat или .cmd"));
    if (const auto failed = openFails(program, GENERIC_READ))
        return notRun(win32FileErrorText(*failed, FileUse::run));
    return std::nullopt;
}

}  // namespace zorvane::service
