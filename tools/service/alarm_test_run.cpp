#include "tools/service/alarm_test_run.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/translate.h"
#include "thermometer/rom.h"
#include "tools/service/alarm_command.h"
#include "tools/service/alarm_command_queue.h"
#include "tools/service/alarm_processes.h"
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

// Waits for `command` within the time limit, else ends it and what it started as the runner does; how it
// ended, or none when it had to be ended.
std::optional<ProcessEnd> waitWithin(AlarmProcesses& processes, AlarmProcess& command,
                                     std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto end = command.reap()) return end;
        processes.wait({&command}, deadline);
    }
    command.terminate();
    std::this_thread::sleep_for(kAlarmCommandTermGrace);
    command.kill();
    while (!command.reap()) processes.wait({&command}, std::chrono::steady_clock::now() + kPollInterval);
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
    // The command writes to the same terminal: what we printed goes first.
    std::fflush(stdout);
    std::fflush(stderr);
    AlarmProcesses processes;
    auto started =
        processes.start(config.alarm.command, alarmEnvironment(event, processes.inheritedEnvironment()));
    if (const auto* why = std::get_if<std::string>(&started)) {
        printToStdout(fill(tr("команда тревоги «{}» не запущена ({}): {}"), {program, what, *why}) + "\n");
        return kExitFailed;
    }
    const auto end =
        waitWithin(processes, *std::get<std::unique_ptr<AlarmProcess>>(started), kAlarmCommandTimeLimit);
    std::string verdict;
    int code = kExitFailed;
    if (!end)
        verdict = fill(tr("команда тревоги «{}» ({}) остановлена: {}"),
                       {program, what,
                        fill(tr("не завершилась за {} с"),
                             {shortestText(static_cast<double>(kAlarmCommandTimeLimit.count()))})});
    else if (end->signal)
        verdict = fill(tr("команда тревоги «{}» ({}) прервана сигналом {}"),
                       {program, what, std::to_string(*end->signal)});
    else if (end->exitCode != 0)
        verdict = fill(tr("команда тревоги «{}» ({}) завершилась с кодом {}"),
                       {program, what, exitCodeText(end->exitCode)});
    else {
        verdict = fill(tr("команда тревоги «{}» ({}) выполнена: код 0"), {program, what});
        code = kExitGood;
    }
    printToStdout(verdict + "\n");
    return code;
}

}  // namespace

int runTestAlarm(const CheckOptions& options, const std::optional<std::string>& rom) {
    return runAsServiceUser(options, [&] { return testAsThisUser(options, rom); });
}

}  // namespace zorvane::service
