#include "tools/service/service_paths.h"

namespace zorvane::service {

std::string defaultConfigFile() {
    return "/etc/zorvane/zorvaned.toml";
}

std::string defaultHistoryPath() {
    return "/var/lib/zorvane/history.sqlite";
}

}  // namespace zorvane::service
