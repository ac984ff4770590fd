// zorvaned on Linux: reads its command line, then runs the service in the foreground until SIGTERM or
// SIGINT, telling systemd when it is ready and alive.
#include <cstdio>
#include <filesystem>

#include "tools/common/build_tree.h"
#include "tools/i18n/i18n.h"
#include "tools/service/alarm_test_run.h"
#include "tools/service/command_line.h"
#include "tools/service/config_check.h"
#include "tools/service/run_service.h"
#include "tools/service/service_host_posix.h"
#include "zorvane_version.h"

namespace {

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
    SystemdHost host;
    zorvane::i18n::useEnvironmentLanguage();
    const auto parsed = parseCommandLine(argc, argv);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        logToStderr(*error);
        return kExitBadConfig;
    }
    const CommandLine& options = std::get<CommandLine>(parsed);
    if (options.help) {
        printToStdout(helpText());
        return 0;
    }
    if (options.version) {
        std::printf("zorvaned %s\n", zorvane::kVersion);
        return 0;
    }
    if (options.check) return runCheck({options.configFile, options.user});
    if (options.testAlarm) return runTestAlarm({options.configFile, options.user}, options.testRom);
    RunOptions run;
    run.configFile = options.configFile;
    run.pageDir = options.pageDir.empty() ? zorvane::tools::dataDir(ZORVANE_BUILD_PAGE_DIR, ZORVANE_PAGE_DIR)
                                          : options.pageDir;
    run.chartJs = options.chartJs.empty() ? defaultChartJs() : options.chartJs;
    return runService(run, host, logToStderr);
}
