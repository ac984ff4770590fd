#include <unistd.h>

#include "tools/service/mqtt_config.h"

namespace zorvane::service {

std::string machineHostName() {
    char name[256] = {};
    // gethostname fails only on a too small buffer; the name is then cut, which still names the machine.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

}  // namespace zorvane::service
