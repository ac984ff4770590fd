#include "tools/service/service_paths.h"

namespace zorvane::service {

std::string defaultConfigFile() {
    return "/etc/zorvane/zorvaned.toml";
}

std::string defaultStateDirectory() {
    return "/var/lib/zorvane";
}

std::string defaultHistoryPath() {
    return defaultStateDirectory() + "/history.sqlite";
}

}  // namespace zorvane::service
