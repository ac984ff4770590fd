#include "tools/service/os_error_text.h"

#include <cerrno>

namespace zorvane::service {

std::string fileErrorText(int error, FileUse use) {
    switch (error) {
        case ENOENT:
            return "нет такого файла";
        case ENOTDIR:
            return "часть пути — не каталог";
        case ELOOP:
            return "символические ссылки на пути образуют петлю";
        case ENAMETOOLONG:
            return "слишком длинный путь";
        case EACCES:
        case EPERM:
            return use == FileUse::read    ? "нет прав на чтение"
                   : use == FileUse::write ? "нет прав на запись"
                                           : "нет прав на запуск";
        case EROFS:
            return "файловая система только для чтения";
        case EISDIR:
            return "это каталог";
        case EIO:
            return "ошибка ввода-вывода";
        case EMFILE:
        case ENFILE:
            return "открыто слишком много файлов";
        case ENOSPC:
        case EDQUOT:
            return "нет места на диске";
        default:
            return "код ошибки " + std::to_string(error);
    }
}

}  // namespace zorvane::service
