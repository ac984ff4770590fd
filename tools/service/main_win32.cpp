// zorvaned.exe: reads its command line (UTF-16, as Windows gives it), then runs the service in the console
// until Ctrl+C or the window is closed, or installs, removes or runs the Windows service.
#include <windows.h>

#include <memory>
#include <vector>

#include "common/translate.h"
#include "platform/win32/wide_text.h"
#include "tools/i18n/i18n.h"
#include "tools/service/alarm_test_run.h"
#include "tools/service/command_line.h"
#include "tools/service/config_check.h"
#include "tools/service/program_files_win32.h"
#include "tools/service/run_service.h"
#include "tools/service/service_host_console_win32.h"
#include "tools/service/service_paths.h"
#include "tools/service/windows_service_win32.h"
#include "zorvane_version.h"

int wmain(int argc, wchar_t** wideArgv) {
    using namespace zorvane::service;
    using zorvane::fill;
    using zorvane::tr;
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(zorvane::platform::win32::narrow(wideArgv[i]));
    // install, uninstall and service come first; the options follow them.
    const std::string command = arguments.size() > 1 && !arguments[1].starts_with("-") ? arguments[1] : "";
    if (!command.empty()) arguments.erase(arguments.begin() + 1);
    std::unique_ptr<ConsoleHost> consoleHost;
    if (command.empty()) consoleHost = std::make_unique<ConsoleHost>();
    zorvane::i18n::useEnvironmentLanguage();
    if (!command.empty() && command != "install" && command != "uninstall" && command != "service") {
        logToStderr(fill(tr("неизвестная команда «{}» (см. zorvaned.exe --help)"), {command}));
        return kExitBadConfig;
    }
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    const auto parsed = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        logToStderr(*error);
        return kExitBadConfig;
    }
    const CommandLine& options = std::get<CommandLine>(parsed);
    const bool onlyConfig = !options.check && !options.testAlarm && !options.help && !options.version &&
                            options.pageDir.empty() && options.chartJs.empty() && !options.user;
    if (command == "install" || command == "uninstall") {
        const bool configGiven = options.configFile != defaultConfigFile();
        if (!onlyConfig || (command == "uninstall" && configGiven)) {
            logToStderr(fill(tr("{}: параметры не те (см. zorvaned.exe --help)"), {command}));
            return kExitBadConfig;
        }
        return command == "install" ? installService(options.configFile) : uninstallService();
    }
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
    if (command == "service") return runAsService(std::move(run));
    return runService(run, *consoleHost, logToStderr);
}
