// --check run as root checks as the service's user, in a child process that becomes that user.
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/translate.h"
#include "tools/service/config_check.h"
#include "tools/service/service_log.h"
#include "tools/service/service_user.h"

namespace zorvane::service {
namespace {

int runAs(const ServiceUser& user, const std::function<int()>& body) {
    logToStderr(fill(tr("проверка от имени пользователя {} ({})"), {user.name, user.why}));
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        const std::string error = std::to_string(errno);
        logToStderr(fill(tr("проверка не начата: не удаётся создать процесс (код ошибки {})"), {error}));
        return kCheckBad;
    }
    if (child == 0) {
        int status = kCheckBad;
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
    return kCheckBad;
}

}  // namespace

int runAsServiceUser(const CheckOptions& options, const std::function<int()>& body) {
    if (::geteuid() != 0) {
        // getpwuid returns null for a user the database does not hold.
        const passwd* me = ::getpwuid(::getuid());
        if (options.user && (!me || *options.user != me->pw_name)) {
            logToStderr(tr("--user: проверить от имени другого пользователя может только root"));
            return kCheckBad;
        }
        return body();
    }
    const auto chosen = serviceUser(options.user, options.stateDirectory, options.unitUser);
    if (const auto* error = std::get_if<std::string>(&chosen)) {
        logToStderr(*error);
        return kCheckBad;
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

}  // namespace zorvane::service
