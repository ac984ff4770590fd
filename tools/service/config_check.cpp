#include "tools/service/config_check.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "common/translate.h"
#include "tools/service/os_error_text.h"
#include "tools/service/regular_file.h"
#include "tools/service/service_log.h"

namespace zorvane::service {
namespace {

constexpr int kExitGood = 0;
constexpr int kExitBadConfig = 2;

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

// Reads and checks the file as this process's user, and says so.
int checkAsThisUser(const CheckOptions& options) {
    const auto loaded = loadConfig(options.configFile);
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        logToStderr(error->text());
        return kExitBadConfig;
    }
    const ServiceConfig& config = std::get<ServiceConfig>(loaded);
    if (const auto fault = checkRunTime(config, options.stateDirectory)) {
        logToStderr(fault->text());
        return kExitBadConfig;
    }
    std::printf("%s\n", fill(tr("{}: конфигурация в порядке"), {config.file}).c_str());
    return kExitGood;
}

int runAs(const ServiceUser& user, const std::function<int()>& body) {
    logToStderr(fill(tr("проверка от имени пользователя {} ({})"), {user.name, user.why}));
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        const std::string error = std::to_string(errno);
        logToStderr(fill(tr("проверка не начата: не удаётся создать процесс (код ошибки {})"), {error}));
        return kExitBadConfig;
    }
    if (child == 0) {
        int status = kExitBadConfig;
        if (const auto error = becomeUser(user))
            logToStderr(*error);
        else
            status = body();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    logToStderr(fill(tr("проверка прервана сигналом {}"), {std::to_string(WTERMSIG(status))}));
    return kExitBadConfig;
}

}  // namespace

std::optional<ConfigError> checkRunTime(const ServiceConfig& config, const std::string& stateDirectory) {
    if (const auto fault = historyFault(config.history.path, stateDirectory))
        return ConfigError{config.file, 0, "history.path", *fault};
    if (!config.alarm.command.empty())
        if (const auto fault = commandFault(config.alarm.command.front()))
            return ConfigError{config.file, 0, "alarm.command", *fault};
    return std::nullopt;
}

int runAsServiceUser(const CheckOptions& options, const std::function<int()>& body) {
    if (::geteuid() != 0) {
        // getpwuid returns null for a user the database does not hold.
        const passwd* me = ::getpwuid(::getuid());
        if (options.user && (!me || *options.user != me->pw_name)) {
            logToStderr(tr("--user: проверить от имени другого пользователя может только root"));
            return kExitBadConfig;
        }
        return body();
    }
    const auto chosen = serviceUser(options.user, options.stateDirectory, options.unitUser);
    if (const auto* error = std::get_if<std::string>(&chosen)) {
        logToStderr(*error);
        return kExitBadConfig;
    }
    const auto& user = std::get<std::optional<ServiceUser>>(chosen);
    if (!user) {
        logToStderr(fill(tr("нет ни {}, ни пользователя {}: проверка от имени root"),
                         {options.stateDirectory, options.unitUser}));
        return body();
    }
    if (user->uid == 0) return body();
    return runAs(*user, body);
}

int runCheck(const CheckOptions& options) {
    return runAsServiceUser(options, [&] { return checkAsThisUser(options); });
}

}  // namespace zorvane::service
