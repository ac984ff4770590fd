#include "tools/service/os_error_text.h"

#include <cerrno>

#include "common/translate.h"

namespace zorvane::service {

std::string fileErrorText(int error, FileUse use) {
    switch (error) {
        case ENOENT:
            return tr("нет такого файла");
        case ENOTDIR:
            return tr("часть пути — не каталог");
        case ELOOP:
            return tr("символические ссылки на пути образуют петлю");
        case ENAMETOOLONG:
            return tr("слишком длинный путь");
        case EACCES:
        case EPERM:
            return use == FileUse::read    ? tr("нет прав на чтение")
                   : use == FileUse::write ? tr("нет прав на запись")
                                           : tr("нет прав на запуск");
        case EROFS:
            return tr("файловая система только для чтения");
        case EISDIR:
            return tr("это каталог");
        case EIO:
            return tr("ошибка ввода-вывода");
        case EMFILE:
        case ENFILE:
            return tr("открыто слишком много файлов");
        case ENOSPC:
#ifdef EDQUOT  // a quota; Windows has none
        case EDQUOT:
#endif
            return tr("нет места на диске");
        default:
            return fill(tr("код ошибки {}"), {std::to_string(error)});
    }
}

}  // namespace zorvane::service
