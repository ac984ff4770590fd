#include "tools/service/config_check.h"

#include "common/translate.h"
#include "tools/service/run_time_faults.h"
#include "tools/service/service_log.h"

namespace zorvane::service {

int checkAsThisProcess(const CheckOptions& options) {
    const auto loaded = loadConfig(options.configFile);
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        logToStderr(error->text());
        return kCheckBad;
    }
    const ServiceConfig& config = std::get<ServiceConfig>(loaded);
    if (const auto fault = checkRunTime(config, options.stateDirectory)) {
        logToStderr(fault->text());
        return kCheckBad;
    }
    printToStdout(fill(tr("{}: конфигурация в порядке"), {config.file}) + "\n");
    return kCheckGood;
}

std::optional<ConfigError> checkRunTime(const ServiceConfig& config, const std::string& stateDirectory) {
    if (const auto fault = historyFault(config.history.path, stateDirectory))
        return ConfigError{config.file, 0, "history.path", *fault};
    if (!config.alarm.command.empty())
        if (const auto fault = commandFault(config.alarm.command.front()))
            return ConfigError{config.file, 0, "alarm.command", *fault};
    return std::nullopt;
}

int runCheck(const CheckOptions& options) {
    return runAsServiceUser(options, [&] { return checkAsThisProcess(options); });
}

}  // namespace zorvane::service
