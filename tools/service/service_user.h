// The user the service runs as under its unit, for --check to check as: the owner of its state directory
// when there is one (systemd's StateDirectory= keeps it owned by the unit's User=), else the package's
// system user, else one named on the command line. Becoming that user is for a child process of --check
// alone: the service itself never changes user.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>

namespace zorvane::service {

struct ServiceUser {
    std::string name;  // "zorvane"; "#UID" for an owner the user database does not know
    uid_t uid = 0;
    gid_t gid = 0;
    std::string why;  // how it was chosen, in the log's language: "владелец /var/lib/zorvane"
};

// `given` when set (an error text when no such user), else the owner of `stateDirectory` unless that is
// root, else `unitUser`; none when neither is there.
std::variant<std::optional<ServiceUser>, std::string> serviceUser(const std::optional<std::string>& given,
                                                                  const std::string& stateDirectory,
                                                                  const std::string& unitUser);

// The process that calls it becomes `user` for good: its supplementary groups, its group, then its user.
// An error text when one of them is refused.
std::optional<std::string> becomeUser(const ServiceUser& user);

}  // namespace zorvane::service
