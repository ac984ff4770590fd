#include "tools/service/os_error_text_win32.h"

#include <windows.h>

#include <cerrno>

#include "common/translate.h"

namespace zorvane::service {

std::string win32FileErrorText(unsigned long error, FileUse use) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return fileErrorText(ENOENT, use);
        case ERROR_DIRECTORY:
            return fileErrorText(ENOTDIR, use);
        case ERROR_CANT_RESOLVE_FILENAME:
            return fileErrorText(ELOOP, use);
        case ERROR_FILENAME_EXCED_RANGE:
            return fileErrorText(ENAMETOOLONG, use);
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
            return fileErrorText(EACCES, use);
        case ERROR_WRITE_PROTECT:
            return fileErrorText(EROFS, use);
        case ERROR_TOO_MANY_OPEN_FILES:
            return fileErrorText(EMFILE, use);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return fileErrorText(ENOSPC, use);
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return tr("файл занят другой программой");
        case ERROR_INVALID_NAME:
            return tr("недопустимое имя файла");
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            return tr("это не программа для Windows");
        default:
            return fill(tr("код ошибки Windows {}"), {std::to_string(error)});
    }
}

}  // namespace zorvane::service
