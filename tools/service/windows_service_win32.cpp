// The SCM runs the service's main on a thread of its own and calls its control handler on the thread
// that called StartServiceCtrlDispatcherW (the process's main thread); both report through one status,
// behind a lock.
#include "tools/service/windows_service_win32.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/translate.h"
#include "platform/win32/wide_text.h"
#include "tools/service/config_loader.h"
#include "tools/service/log_file_win32.h"
#include "tools/service/path_text.h"
#include "tools/service/program_files_win32.h"
#include "tools/service/regular_file.h"
#include "tools/service/service_log.h"
#include "tools/service/service_paths.h"

namespace zorvane::service {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

// The example configuration (packaging/windows/zorvaned.toml), as the build embeds it: kExampleConfig.
#include "windows_example_config.inc"

constexpr int kExitFailed = 1;
// The SCM waits this long for the next sign of progress while the service starts or stops; a start
// reports one every second until its first round, a stop takes well under one.
constexpr DWORD kStartWaitHintMs = 10'000;
constexpr DWORD kStopWaitHintMs = 5'000;
// After a crash: started again after 5 s, twice, then after a minute each time; a day without one
// counts afresh.
constexpr DWORD kRestartDelaysMs[] = {5'000, 5'000, 60'000};
constexpr DWORD kFailureCountResetSeconds = 24 * 60 * 60;
// How long uninstall waits for the service to stop.
constexpr DWORD kUninstallStopWaitMs = 15'000;

std::wstring quotedArgument(const std::string& text) {
    return L"\"" + widen(text) + L"\"";
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(pathOf(path), ec);
    return ec ? path : textOf(absolute.lexically_normal());
}

std::string configDirectory(const std::string& configFile) {
    return textOf(pathOf(configFile).parent_path());
}

// The Win32 error as the system words it, in its own language.
std::string systemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length ? narrow(std::wstring_view(text, length)) : std::string();
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? fill(tr("код ошибки Windows {}"), {std::to_string(error)}) : message;
}

std::string refusedText(DWORD error) {
    if (error == ERROR_ACCESS_DENIED)
        return tr("нужны права администратора: запустите командную строку от имени администратора");
    return systemText(error);
}

// Why `path` may not be trusted by a service running as SYSTEM: someone beside its owner, SYSTEM and the
// Administrators may change it, and so choose what the service runs.
std::optional<std::string> changeableByOthers(const std::string& what, const std::string& path) {
    auto opened = RegularFile::open(path);
    if (const auto* fault = std::get_if<FileFault>(&opened)) return path + ": " + fault->reason;
    const OthersAccess others = std::get<RegularFile>(opened).othersAccess();
    if (!others.write) return std::nullopt;
    return fill(tr("{} {} могут изменять не только администраторы ({}), а служба работает от имени SYSTEM: "
                   "она не запущена; {}"),
                {what, path, others.rights, others.remedy});
}

// --- the service, as the SCM runs it ---------------------------------------------------------------

class ScmHost : public ServiceHost {
  public:
    ScmHost() {
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        reload_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~ScmHost() override {
        CloseHandle(stop_);
        CloseHandle(reload_);
    }

    bool registerHandler() {
        handle_ = RegisterServiceCtrlHandlerExW(kServiceName, &ScmHost::onControl, this);
        return handle_ != nullptr;
    }

    void report(DWORD state, DWORD exitCode = 0) {
        const std::lock_guard lock(mutex_);
        // Once stopping, a late "running" from a bus loop's first round must not undo it.
        if (state == SERVICE_RUNNING && status_.dwCurrentState != SERVICE_START_PENDING) return;
        status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status_.dwCurrentState = state;
        status_.dwControlsAccepted =
            state == SERVICE_STOPPED || state == SERVICE_STOP_PENDING
                ? 0
                : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE;
        status_.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
        status_.dwServiceSpecificExitCode = exitCode;
        const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        status_.dwCheckPoint = pending ? ++checkPoint_ : 0;
        status_.dwWaitHint = state == SERVICE_START_PENDING  ? kStartWaitHintMs
                             : state == SERVICE_STOP_PENDING ? kStopWaitHintMs
                                                             : 0;
        SetServiceStatus(handle_, &status_);
    }

    std::string waitForStop(const std::function<void()>& tick, const Reload& reload) override {
        const HANDLE events[] = {stop_, reload_};
        for (;;) {
            const DWORD woken = WaitForMultipleObjects(2, events, FALSE, 1000);
            if (woken == WAIT_OBJECT_0) break;
            if (woken == WAIT_OBJECT_0 + 1) {
                reload(tr("получена команда paramchange, конфигурация перечитывается"));
                continue;
            }
            tick();
            if (starting()) report(SERVICE_START_PENDING);
        }
        return shutdown_ ? tr("сигнал выключения системы") : tr("запрос остановки службы");
    }
    void ready() override { report(SERVICE_RUNNING); }
    void alive() override {}
    void stopping() override { report(SERVICE_STOP_PENDING); }

  private:
    bool starting() {
        const std::lock_guard lock(mutex_);
        return status_.dwCurrentState == SERVICE_START_PENDING;
    }

    static DWORD WINAPI onControl(DWORD control, DWORD, void*, void* context) {
        auto* self = static_cast<ScmHost*>(context);
        switch (control) {
            case SERVICE_CONTROL_SHUTDOWN:
                self->shutdown_ = true;
                [[fallthrough]];
            case SERVICE_CONTROL_STOP:
                self->report(SERVICE_STOP_PENDING);
                SetEvent(self->stop_);
                return NO_ERROR;
            case SERVICE_CONTROL_PARAMCHANGE:
                SetEvent(self->reload_);
                return NO_ERROR;
            case SERVICE_CONTROL_INTERROGATE:
                return NO_ERROR;
            default:
                return ERROR_CALL_NOT_IMPLEMENTED;
        }
    }

    SERVICE_STATUS_HANDLE handle_ = nullptr;
    HANDLE stop_ = nullptr;
    HANDLE reload_ = nullptr;  // auto-reset: `sc control Zorvane paramchange`
    std::atomic<bool> shutdown_{false};
    std::mutex mutex_;
    SERVICE_STATUS status_{};
    DWORD checkPoint_ = 0;
};

RunOptions serviceOptions;
int serviceExitCode = kExitFailed;

void WINAPI serviceMain(DWORD, LPWSTR*) {
    ScmHost host;
    if (!host.registerHandler()) return;
    host.report(SERVICE_START_PENDING);
    LogFile log(configDirectory(serviceOptions.configFile) + "\\zorvaned.log");
    const LogSink sink = [&log](const std::string& line) { log.write(line); };
    serviceExitCode = runService(serviceOptions, host, sink);
    host.report(SERVICE_STOPPED, static_cast<DWORD>(serviceExitCode));
}

// --- install and uninstall ------------------------------------------------------------------------

struct ScHandle {
    SC_HANDLE handle = nullptr;
    ~ScHandle() {
        if (handle) CloseServiceHandle(handle);
    }
};

// Only SYSTEM and the Administrators may enter the folder, its files and what is made in it later: the
// configuration names the program the service runs as SYSTEM, and may hold the broker's password.
std::optional<std::string> protectFolder(const std::string& folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                              SDDL_REVISION_1, &descriptor, nullptr))
        return systemText(GetLastError());
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::wstring name = widen(folder);
    const DWORD set = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    if (set != ERROR_SUCCESS) return systemText(set);
    return std::nullopt;
}

std::optional<std::string> writeExample(const std::string& path) {
    std::string text;
    for (const char* c = kExampleConfig; *c; ++c) {
        if (*c == '\n') text.push_back('\r');  // Notepad of any version reads it as lines
        text.push_back(*c);
    }
    std::ofstream out(pathOf(path), std::ios::binary);
    out << text;
    out.close();
    if (!out) return tr("не удаётся записать файл");
    return std::nullopt;
}

void describe(SC_HANDLE service) {
    std::wstring description = widen(
        tr("Опрос термометров 1-Wire на последовательных адаптерах, история, тревоги, страница с графиками, "
           "/metrics для Prometheus и MQTT (zorvaned)"));
    SERVICE_DESCRIPTIONW text{description.data()};
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text);
    SC_ACTION actions[std::size(kRestartDelaysMs)];
    for (std::size_t i = 0; i < std::size(kRestartDelaysMs); ++i)
        actions[i] = {SC_ACTION_RESTART, kRestartDelaysMs[i]};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = kFailureCountResetSeconds;
    failure.cActions = static_cast<DWORD>(std::size(actions));
    failure.lpsaActions = actions;
    ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
}

}  // namespace

int runAsService(RunOptions options) {
    options.refuse = [](const ServiceConfig& config) -> std::optional<std::string> {
        if (auto why = changeableByOthers(tr("Файл конфигурации"), config.file)) return why;
        if (!config.alarm.command.empty())
            if (auto why = changeableByOthers(tr("Программу тревоги"), config.alarm.command.front()))
                return why;
        return std::nullopt;
    };
    serviceOptions = std::move(options);
    std::wstring name(kServiceName);
    const SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
            logToStderr(
                tr("«service» — команда для диспетчера служб Windows; в окне консоли служба "
                   "запускается без неё: zorvaned.exe --config ФАЙЛ"));
        else
            logToStderr(systemText(error));
        return kExitFailed;
    }
    return serviceExitCode;
}

int installService(const std::string& configFileGiven) {
    const std::string configFile = absolutePath(configFileGiven);
    ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE)};
    if (!manager.handle) {
        logToStderr(fill(tr("служба не установлена: {}"), {refusedText(GetLastError())}));
        return kExitFailed;
    }
    const std::string program = programPath();
    if (auto why = changeableByOthers(tr("Программу"), program)) {
        logToStderr(fill(tr("служба не установлена: {}"), {*why}));
        return kExitFailed;
    }

    const std::string folder = configDirectory(configFile);
    std::error_code ec;
    std::filesystem::create_directories(pathOf(folder), ec);
    if (pathOf(folder) == pathOf(defaultStateDirectory()))
        if (auto why = protectFolder(folder)) {
            logToStderr(fill(tr("служба не установлена: права на папку {} не заданы: {}"), {folder, *why}));
            return kExitFailed;
        }
    if (!std::filesystem::exists(pathOf(configFile), ec)) {
        if (auto why = writeExample(configFile)) {
            logToStderr(fill(tr("служба не установлена: пример конфигурации {}: {}"), {configFile, *why}));
            return kExitFailed;
        }
        printToStdout(fill(tr("записан пример конфигурации: {}\n"), {configFile}));
    }

    const std::wstring command = quotedArgument(program) + L" service --config " + quotedArgument(configFile);
    ScHandle service{CreateServiceW(manager.handle, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                    command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)};
    if (!service.handle && GetLastError() == ERROR_SERVICE_EXISTS) {
        // Installed before, perhaps from another folder: it runs this program with this file from now on.
        service.handle = OpenServiceW(manager.handle, kServiceName, SERVICE_ALL_ACCESS);
        if (service.handle && !ChangeServiceConfigW(service.handle, SERVICE_WIN32_OWN_PROCESS,
                                                    SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
            CloseServiceHandle(service.handle);
            service.handle = nullptr;
        }
    }
    if (!service.handle) {
        logToStderr(fill(tr("служба не установлена: {}"), {refusedText(GetLastError())}));
        return kExitFailed;
    }
    describe(service.handle);
    printToStdout(fill(tr("служба Zorvane установлена: {}\n"), {narrow(command)}));

    const auto loaded = loadConfig(configFile);
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        logToStderr(error->text());
        printToStdout(
            fill(tr("служба не запущена: исправьте конфигурацию ({}) и запустите её: sc start Zorvane\n"),
                 {configFile}));
        return 0;
    }
    if (!StartServiceW(service.handle, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        logToStderr(fill(tr("служба не запущена: {}"), {systemText(GetLastError())}));
        return kExitFailed;
    }
    printToStdout(fill(tr("служба Zorvane запущена; журнал: {}\n"), {folder + "\\zorvaned.log"}));
    return 0;
}

int uninstallService() {
    ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager.handle) {
        logToStderr(fill(tr("служба не удалена: {}"), {refusedText(GetLastError())}));
        return kExitFailed;
    }
    ScHandle service{OpenServiceW(manager.handle, kServiceName,
                                  SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | DELETE)};
    if (!service.handle) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            printToStdout(tr("службы Zorvane нет\n"));
            return 0;
        }
        logToStderr(fill(tr("служба не удалена: {}"), {refusedText(error)}));
        return kExitFailed;
    }
    // Its configuration's folder, from the command it runs, for the farewell.
    std::string folder = defaultStateDirectory();
    DWORD needed = 0;
    QueryServiceConfigW(service.handle, nullptr, 0, &needed);
    std::vector<char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed && QueryServiceConfigW(service.handle, config, needed, &needed) && config->lpBinaryPathName) {
        const std::string line = narrow(config->lpBinaryPathName);
        const std::string option = "--config \"";
        if (const auto at = line.find(option); at != std::string::npos) {
            const auto start = at + option.size();
            folder = configDirectory(line.substr(start, line.find('"', start) - start));
        }
    }
    SERVICE_STATUS status{};
    if (ControlService(service.handle, SERVICE_CONTROL_STOP, &status) ||
        GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
        const DWORD until = GetTickCount() + kUninstallStopWaitMs;
        while (QueryServiceStatus(service.handle, &status) && status.dwCurrentState != SERVICE_STOPPED &&
               static_cast<LONG>(GetTickCount() - until) < 0)
            Sleep(100);
        if (status.dwCurrentState != SERVICE_STOPPED)
            logToStderr(tr("служба не остановилась вовремя; она будет удалена, когда остановится"));
    }
    if (!DeleteService(service.handle) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
        logToStderr(fill(tr("служба не удалена: {}"), {refusedText(GetLastError())}));
        return kExitFailed;
    }
    printToStdout(
        fill(tr("служба Zorvane удалена; конфигурация, история и журнал остались в {}\n"), {folder}));
    return 0;
}

}  // namespace zorvane::service
