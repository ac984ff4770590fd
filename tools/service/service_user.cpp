#include "tools/service/service_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/translate.h"

namespace zorvane::service {
namespace {

std::string refusal(int error) {
    return error == EPERM ? tr("нужны права root") : fill(tr("код ошибки {}"), {std::to_string(error)});
}

std::optional<ServiceUser> byName(const std::string& name, const std::string& why) {
    // getpwnam returns null for a name the user database does not hold, and for its own failures.
    const passwd* entry = ::getpwnam(name.c_str());
    if (!entry) return std::nullopt;
    return ServiceUser{name, entry->pw_uid, entry->pw_gid, why};
}

}  // namespace

std::variant<std::optional<ServiceUser>, std::string> serviceUser(const std::optional<std::string>& given,
                                                                  const std::string& stateDirectory,
                                                                  const std::string& unitUser) {
    if (given) {
        if (auto user = byName(*given, tr("задан параметром --user"))) return user;
        return fill(tr("--user: нет пользователя «{}»"), {*given});
    }
    struct stat info {};
    // A state directory left owned by root is given to the unit's user when systemd starts it.
    if (::stat(stateDirectory.c_str(), &info) == 0 && info.st_uid != 0) {
        const std::string why = fill(tr("владелец {}"), {stateDirectory});
        const passwd* entry = ::getpwuid(info.st_uid);
        if (!entry)
            return ServiceUser{std::string("#").append(std::to_string(info.st_uid)), info.st_uid, info.st_gid,
                               why};
        return ServiceUser{entry->pw_name, entry->pw_uid, entry->pw_gid, why};
    }
    return byName(unitUser, tr("пользователь, от имени которого работает служба"));
}

std::optional<std::string> becomeUser(const ServiceUser& user) {
    const auto failed = [&](int error) {
        return fill(tr("не удаётся стать пользователем {}: {}"), {user.name, refusal(error)});
    };
    // A user the database knows gets its groups from it (dialout among them); one it does not know, none
    // but its own.
    const int groups =
        user.name.front() == '#' ? ::setgroups(1, &user.gid) : ::initgroups(user.name.c_str(), user.gid);
    if (groups != 0) return failed(errno);
    if (::setgid(user.gid) != 0) return failed(errno);
    if (::setuid(user.uid) != 0) return failed(errno);
    return std::nullopt;
}

}  // namespace zorvane::service
