#include "tools/service/run_service.h"

#include <chrono>

#include "common/translate.h"
#include "tools/i18n/i18n.h"
#include "tools/service/config_loader.h"
#include "tools/service/service.h"

namespace zorvane::service {
namespace {

// A bus loop polls its stop request every 50 ms even while it sleeps through a long period; one silent
// this long is stuck, and the host (systemd's watchdog) is left to restart the service.
constexpr auto kLoopStuckAfter = std::chrono::seconds(30);

}  // namespace

int runService(const RunOptions& options, ServiceHost& host, const LogSink& log) {
    const auto loaded = loadConfig(options.configFile);
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        log(error->text());
        return kExitBadConfig;
    }
    const ServiceConfig& config = std::get<ServiceConfig>(loaded);
    // The file's language, for the log and what the service publishes, over the environment's.
    if (config.language) i18n::setLanguage(*i18n::languageNamed(*config.language));
    if (options.refuse)
        if (const auto why = options.refuse(config)) {
            log(*why);
            return kExitBadConfig;
        }

    ServiceOptions serviceOptions;
    serviceOptions.pageDir = options.pageDir;
    serviceOptions.chartJs = options.chartJs;
    serviceOptions.onFirstRound = [&host] { host.ready(); };
    serviceOptions.onEveryRound = [&host] { host.alive(); };
    Service service(config, serviceOptions, log);
    if (!service.start()) return kExitStartFailed;

    // Besides every round, the host hears from us every second while no loop is stuck, so a period
    // longer than the unit's WatchdogSec is no reason for a restart.
    const std::string asked = host.waitForStop(
        [&] {
            if (service.ready() && service.loopsAlive(kLoopStuckAfter)) host.alive();
        },
        [&](const std::string& line) {
            log(line);
            return service.reload();
        });
    host.stopping();
    log(fill(tr("получен {}, остановка"), {asked}));
    service.stop();
    log(tr("остановлен, история закрыта"));
    return kExitStopped;
}

}  // namespace zorvane::service
