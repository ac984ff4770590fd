// zorvaned: reads its configuration, runs the service in the foreground until SIGTERM or SIGINT, and
// tells systemd when it is ready and alive.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "common/translate.h"
#include "tools/common/build_tree.h"
#include "tools/i18n/i18n.h"
#include "tools/service/alarm_test_run.h"
#include "tools/service/command_line.h"
#include "tools/service/config_check.h"
#include "tools/service/config_loader.h"
#include "tools/service/service.h"
#include "tools/service/systemd_notify.h"
#include "zorvane_version.h"

namespace {

constexpr int kExitStartFailed = 1;
constexpr int kExitBadConfig = 2;
// A bus loop polls its stop request every 50 ms even while it sleeps through a long period; one silent
// this long is stuck, and systemd's watchdog is left to restart the service.
constexpr auto kLoopStuckAfter = std::chrono::seconds(30);

// Debian's chart library: chart.umd.js in its later releases, chart.min.js before.
std::string defaultChartJs() {
    const char* candidates[] = {"/usr/share/javascript/chart.js/chart.umd.js",
                                "/usr/share/javascript/chart.js/chart.min.js"};
    std::error_code ec;
    for (const char* path : candidates)
        if (std::filesystem::is_regular_file(path, ec)) return path;
    return candidates[1];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zorvane::service;
    using zorvane::tr;
    // The stop signals wait for sigtimedwait below, blocked first of all: one that comes while the
    // configuration loads or the service starts stays pending and ends it once it runs. Every thread
    // started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // SIGHUP reads the configuration again; until the service runs it waits, as the stop signals do.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    zorvane::i18n::useEnvironmentLanguage();
    const auto parsed = parseCommandLine(argc, argv);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        logToStderr(*error);
        return kExitBadConfig;
    }
    CommandLine options = std::get<CommandLine>(parsed);
    if (options.help) {
        std::fputs(helpText(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("zorvaned %s\n", zorvane::kVersion);
        return 0;
    }
    if (options.check) return runCheck({options.configFile, options.user});
    if (options.testAlarm) return runTestAlarm({options.configFile, options.user}, options.testRom);
    const auto loaded = loadConfig(options.configFile);
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        logToStderr(error->text());
        return kExitBadConfig;
    }
    const ServiceConfig& config = std::get<ServiceConfig>(loaded);
    // The file's language, for the log and what the service publishes, over the environment's.
    if (config.language) zorvane::i18n::setLanguage(*zorvane::i18n::languageNamed(*config.language));

    // A client gone mid-answer must not end the service.
    signal(SIGPIPE, SIG_IGN);
    // What the service makes (the history, its WAL) is for its user and group only, started by hand too.
    umask(027);

    ServiceOptions serviceOptions;
    serviceOptions.pageDir = options.pageDir.empty()
                                 ? zorvane::tools::dataDir(ZORVANE_BUILD_PAGE_DIR, ZORVANE_PAGE_DIR)
                                 : options.pageDir;
    serviceOptions.chartJs = options.chartJs.empty() ? defaultChartJs() : options.chartJs;
    serviceOptions.onFirstRound = notifyReady;
    serviceOptions.onEveryRound = notifyWatchdog;
    Service service(config, serviceOptions, logToStderr);
    if (!service.start()) return kExitStartFailed;

    // Besides every round, the watchdog hears from us every second while no loop is stuck, so a period
    // longer than the unit's WatchdogSec is no reason for a restart.
    int signal = -1;
    while (signal < 0 || signal == SIGHUP) {
        const timespec tick{1, 0};
        signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGHUP) {
            notifyReloading();
            logToStderr(tr("получен SIGHUP, конфигурация перечитывается"));
            notifyReloaded(service.reload());
        } else if (signal < 0 && service.ready() && service.loopsAlive(kLoopStuckAfter)) {
            notifyWatchdog();
        }
    }
    notifyStopping();
    logToStderr(zorvane::fill(tr("получен {}, остановка"), {signal == SIGTERM ? "SIGTERM" : "SIGINT"}));
    service.stop();
    logToStderr(tr("остановлен, история закрыта"));
    return 0;
}
