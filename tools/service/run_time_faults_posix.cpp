#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/translate.h"
#include "tools/service/file_kind_posix.h"
#include "tools/service/os_error_text.h"
#include "tools/service/run_time_faults.h"

namespace zorvane::service {

std::optional<std::string> historyFault(const std::string& path, const std::string& stateDirectory) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return fill(tr("{} — каталог: нужен путь к файлу базы в каталоге"), {path});
        if (!S_ISREG(info.st_mode))
            return fill(tr("{} — {}, а не файл базы"), {path, fileKindText(info.st_mode)});
        // access answers for the real user, the one the checks run as.
        if (::access(path.c_str(), R_OK | W_OK) != 0) {
            const std::string why = fileErrorText(errno, FileUse::write);
            return fill(tr("файл истории {} недоступен для записи: {}"), {path, why});
        }
    }
    // SQLite keeps its -wal and -shm files beside the database: the directory itself must be writable. A
    // missing one the service makes, with those above it, in the nearest directory that is there.
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    std::filesystem::path existing = directory;
    while (::stat(existing.c_str(), &info) != 0) {
        const int error = errno;
        // systemd makes the unit's state directory, owned by its user, before it starts the service.
        if (error == ENOENT && existing == std::filesystem::path(stateDirectory)) return std::nullopt;
        // ENOTDIR: a file stands where a directory above it should be; the walk up finds it.
        if ((error != ENOENT && error != ENOTDIR) || existing == existing.parent_path())
            return fill(tr("каталог истории {} недоступен: {}"),
                        {directory.string(),
                         error == EACCES ? tr("нет прав на проход по пути") : fileErrorText(error)});
        existing = existing.parent_path();
    }
    if (!S_ISDIR(info.st_mode)) return fill(tr("{} — не каталог"), {existing.string()});
    if (::access(existing.c_str(), W_OK | X_OK) != 0) {
        const std::string why = fileErrorText(errno, FileUse::write);
        if (existing == directory)
            return fill(tr("каталог истории {} недоступен для записи: {}"), {directory.string(), why});
        return fill(tr("каталога истории {} нет, и служба не может его создать: каталог {} недоступен для "
                       "записи: {}"),
                    {directory.string(), existing.string(), why});
    }
    return std::nullopt;
}

std::optional<std::string> commandFault(const std::string& program) {
    const auto notRun = [&](int error) {
        return fill(tr("программа {} не запускается: {}"), {program, fileErrorText(error, FileUse::run)});
    };
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) return notRun(errno);
    if (!S_ISREG(info.st_mode))
        return fill(tr("программа {} — {}, а не программа"), {program, fileKindText(info.st_mode)});
    if (::access(program.c_str(), X_OK) != 0) return notRun(errno);
    return std::nullopt;
}

}  // namespace zorvane::service
