// zorvaned.exe: reads its command line (UTF-16, as Windows gives it), then runs the service in the console
// until Ctrl+C or the window is closed.
#include <windows.h>

#include <vector>

#include "platform/win32/wide_text.h"
#include "tools/i18n/i18n.h"
#include "tools/service/alarm_test_run.h"
#include "tools/service/command_line.h"
#include "tools/service/config_check.h"
#include "tools/service/program_files_win32.h"
#include "tools/service/run_service.h"
#include "tools/service/service_host_console_win32.h"
#include "zorvane_version.h"

int wmain(int argc, wchar_t** wideArgv) {
    using namespace zorvane::service;
    ConsoleHost host;
    zorvane::i18n::useEnvironmentLanguage();
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(zorvane::platform::win32::narrow(wideArgv[i]));
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    const auto parsed = parseCommandLine(argc, argv.data());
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
        printToStdout(std::string("zorvaned ").append(zorvane::kVersion).append("\n"));
        return 0;
    }
    if (options.check) return runCheck({options.configFile, options.user});
    if (options.testAlarm) return runTestAlarm({options.configFile, options.user}, options.testRom);
    RunOptions run;
    run.configFile = options.configFile;
    run.pageDir = options.pageDir.empty() ? defaultPageDir() : options.pageDir;
    run.chartJs = options.chartJs.empty() ? defaultChartJs(run.pageDir) : options.chartJs;
    return runService(run, host, logToStderr);
}
