#include "tools/service/alarm_test_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/translate.h"
#include "thermometer/rom.h"
#include "tools/service/alarm_command.h"
#include "tools/service/alarm_command_queue.h"
#include "tools/service/config_loader.h"
#include "tools/service/number_text.h"
#include "tools/service/service_log.h"

namespace zorvane::service {
namespace {

constexpr int kExitGood = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadConfig = 2;
constexpr std::chrono::milliseconds kPollInterval{20};

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Waits for `pid` within the time limit, else ends its group as the runner does; its status, or none when
// it had to be ended.
std::optional<int> waitWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(kPollInterval);
    }
    if (::kill(-pid, SIGTERM) != 0) (void)::kill(pid, SIGTERM);
    std::this_thread::sleep_for(kAlarmCommandTermGrace);
    if (::kill(-pid, SIGKILL) != 0) (void)::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

int testAsThisUser(const CheckOptions& options, const std::optional<std::string>& rom) {
    const auto loaded = loadConfig(options.configFile);
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        logToStderr(error->text());
        return kExitBadConfig;
    }
    const ServiceConfig& config = std::get<ServiceConfig>(loaded);
    if (config.alarm.command.empty()) {
        logToStderr(fill(tr("{}: в [alarm] нет command: запускать нечего"), {config.file}));
        return kExitBadConfig;
    }
    AlarmEvent event{"", std::nullopt, "test", true, std::nullopt, nowMs()};
    if (rom) {
        const thermometer::RomParse parsed = thermometer::parseRom(*rom);
        if (!parsed.error.empty()) {
            logToStderr(fill(tr("--test-alarm: {}"), {parsed.error}));
            return kExitBadConfig;
        }
        event.rom = thermometer::romText(parsed.rom);
        const SensorConfig* sensor = config.sensor(event.rom);
        if (sensor) {
            event.name = sensor->name;
            event.id = sensor->id;
        }
        event.adapter = sensor && sensor->adapter     ? *sensor->adapter
                        : config.adapters.size() == 1 ? config.adapters[0].port
                                                      : "";
    }
    const std::string& program = config.alarm.command.front();
    const std::string what = describeAlarmEvent(event);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = 0;
    if (const int error = spawnAlarmCommand(config.alarm.command, event, pid); error != 0) {
        std::printf(
            "%s\n",
            fill(tr("команда тревоги «{}» не запущена ({}): {}"), {program, what, strerror(error)}).c_str());
        return kExitFailed;
    }
    const auto status = waitWithin(pid, kAlarmCommandTimeLimit);
    std::string verdict;
    int code = kExitFailed;
    if (!status)
        verdict = fill(tr("команда тревоги «{}» ({}) остановлена: {}"),
                       {program, what,
                        fill(tr("не завершилась за {} с"),
                             {shortestText(static_cast<double>(kAlarmCommandTimeLimit.count()))})});
    else if (!WIFEXITED(*status))
        verdict = fill(tr("команда тревоги «{}» ({}) прервана сигналом {}"),
                       {program, what, std::to_string(WTERMSIG(*status))});
    else if (WEXITSTATUS(*status) != 0)
        verdict = fill(tr("команда тревоги «{}» ({}) завершилась с кодом {}"),
                       {program, what, std::to_string(WEXITSTATUS(*status))});
    else {
        verdict = fill(tr("команда тревоги «{}» ({}) выполнена: код 0"), {program, what});
        code = kExitGood;
    }
    std::printf("%s\n", verdict.c_str());
    return code;
}

}  // namespace

int runTestAlarm(const CheckOptions& options, const std::optional<std::string>& rom) {
    return runAsServiceUser(options, [&] { return testAsThisUser(options, rom); });
}

}  // namespace zorvane::service
