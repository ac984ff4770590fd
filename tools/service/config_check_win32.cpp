// On Windows --check checks as whoever runs it: the service runs as LocalSystem, which no one runs a
// console as, so the checks that need its rights are best run from an administrator's console.
#include "common/translate.h"
#include "tools/service/config_check.h"
#include "tools/service/service_log.h"

namespace zorvane::service {

int runAsServiceUser(const CheckOptions& options, const std::function<int()>& body) {
    if (options.user) {
        logToStderr(tr("--user: в Windows проверка идёт от имени того, кто её запустил"));
        return kCheckBad;
    }
    return body();
}

}  // namespace zorvane::service
