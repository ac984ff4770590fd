// Each command is made suspended, put into a Job Object of its own and only then let run, so all it starts
// is in the job from its first instruction; the job ends them together and, with its last handle closed,
// ends what is left (the service's end included, however it ends). The runner's thread sleeps in
// WaitForMultipleObjects on an event and the commands' process handles.
#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "platform/win32/wide_text.h"
#include "tools/service/alarm_processes.h"
#include "tools/service/os_error_text_win32.h"

namespace zorvane::service {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

// The code a job's processes end with when the runner ends them.
constexpr UINT kEndedExitCode = 1;

// One argument as the C runtime's command-line parser (CommandLineToArgvW) reads it back.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    for (auto at = argument.begin();; ++at) {
        std::size_t backslashes = 0;
        while (at != argument.end() && *at == L'\\') {
            ++at;
            ++backslashes;
        }
        if (at == argument.end()) {
            out.append(backslashes * 2, L'\\');  // before the closing quote, each is doubled
            break;
        }
        if (*at == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        out.push_back(*at);
    }
    out.push_back(L'"');
    return out;
}

std::wstring commandLine(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& argument : argv) {
        if (!line.empty()) line.push_back(L' ');
        line += quoted(widen(argument));
    }
    return line;
}

// "NAME=VALUE\0...\0\0" in UTF-16, sorted by name without regard to case as Windows keeps its own.
std::wstring environmentBlock(const std::vector<std::string>& environment) {
    std::vector<std::wstring> entries;
    for (const std::string& entry : environment) entries.push_back(widen(entry));
    const auto name = [](const std::wstring& e) {
        std::wstring n = e.substr(0, e.find(L'=', 1));
        for (wchar_t& c : n) c = static_cast<wchar_t>(std::towupper(c));
        return n;
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const std::wstring& a, const std::wstring& b) { return name(a) < name(b); });
    std::wstring block;
    for (const std::wstring& entry : entries) block.append(entry).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

DWORD activeProcesses(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    // Fails only for a handle without JOB_OBJECT_QUERY, which ours has.
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr))
        return 0;
    return info.ActiveProcesses;
}

// A copy of `handle` the command may inherit; the null device for a stream the service lacks (a service has
// no console).
HANDLE inheritable(HANDLE handle, bool input) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE copy = nullptr;
    if (handle && handle != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                        DUPLICATE_SAME_ACCESS))
        return copy;
    return CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

struct AlarmProcess::Os {
    AlarmProcesses::Os* owner = nullptr;
    HANDLE process = nullptr;
    HANDLE job = nullptr;  // none once reaped or handed to the leftovers
};

struct AlarmProcesses::Os {
    HANDLE wake = nullptr;  // auto-reset: a change queued or the stop
    // The jobs of commands that have ended while something they started runs on.
    std::vector<HANDLE> leftovers;

    void keep(HANDLE job) {
        if (activeProcesses(job) > 0)
            leftovers.push_back(job);
        else
            CloseHandle(job);
    }
};

AlarmProcess::AlarmProcess(std::unique_ptr<Os> os) : os_(std::move(os)) {}

AlarmProcess::~AlarmProcess() {
    if (os_->process) CloseHandle(os_->process);
    if (os_->job) os_->owner->keep(os_->job);
}

std::optional<ProcessEnd> AlarmProcess::reap() {
    if (!os_->process || WaitForSingleObject(os_->process, 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(os_->process, &code);
    CloseHandle(os_->process);
    os_->process = nullptr;
    os_->owner->keep(os_->job);
    os_->job = nullptr;
    return ProcessEnd{std::nullopt, code};
}

// A program without a console has no request to end that it would hear: the job is ended at once.
void AlarmProcess::terminate() {
    kill();
}

void AlarmProcess::kill() {
    if (os_->job) TerminateJobObject(os_->job, kEndedExitCode);
}

AlarmProcesses::AlarmProcesses() : os_(std::make_unique<Os>()) {
    // CreateEventW fails only when the system is out of handles; wait() then polls.
    os_->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

AlarmProcesses::~AlarmProcesses() {
    for (HANDLE job : os_->leftovers) CloseHandle(job);
    if (os_->wake) CloseHandle(os_->wake);
}

std::vector<std::string> AlarmProcesses::inheritedEnvironment() const {
    std::vector<std::string> env;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1)
        env.push_back(narrow(entry));
    FreeEnvironmentStringsW(block);
    return env;
}

std::variant<std::unique_ptr<AlarmProcess>, std::string> AlarmProcesses::start(
    const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return win32FileErrorText(GetLastError(), FileUse::run);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // A crash ends the process instead of waiting on a dialog nobody sees.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    // Exactly three handles reach the command: its standard streams, nothing else of ours.
    HANDLE streams[3] = {inheritable(nullptr, true), inheritable(GetStdHandle(STD_OUTPUT_HANDLE), false),
                         inheritable(GetStdHandle(STD_ERROR_HANDLE), false)};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributeMemory(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeMemory.data());
    InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, streams, sizeof streams,
                              nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams[0];
    startup.StartupInfo.hStdOutput = streams[1];
    startup.StartupInfo.hStdError = streams[2];
    startup.lpAttributeList = attributes;

    std::wstring application = widen(argv.front()), line = commandLine(argv);
    std::wstring block = environmentBlock(environment);
    PROCESS_INFORMATION started{};
    // No console window of its own, and not on ours, so a Ctrl+C there does not reach it.
    const BOOL made = CreateProcessW(
        application.c_str(), line.data(), nullptr, nullptr, TRUE,
        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
        block.data(), nullptr, &startup.StartupInfo, &started);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    for (HANDLE stream : streams)
        if (stream && stream != INVALID_HANDLE_VALUE) CloseHandle(stream);
    if (!made) {
        CloseHandle(job);
        return win32FileErrorText(error, FileUse::run);
    }
    if (!AssignProcessToJobObject(job, started.hProcess)) {
        const DWORD assignError = GetLastError();
        TerminateProcess(started.hProcess, kEndedExitCode);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        CloseHandle(job);
        return win32FileErrorText(assignError, FileUse::run);
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    auto os = std::make_unique<AlarmProcess::Os>();
    os->owner = os_.get();
    os->process = started.hProcess;
    os->job = job;
    return std::make_unique<AlarmProcess>(std::move(os));
}

void AlarmProcesses::wake() {
    if (os_->wake) SetEvent(os_->wake);
}

void AlarmProcesses::wait(const std::vector<AlarmProcess*>& running, std::optional<Clock::time_point> until) {
    std::vector<HANDLE> handles;
    if (os_->wake) handles.push_back(os_->wake);
    for (const AlarmProcess* p : running)
        if (p->os().process) handles.push_back(p->os().process);
    DWORD timeoutMs = INFINITE;
    if (until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
        timeoutMs = static_cast<DWORD>(std::clamp<std::int64_t>(left, 0, 60'000));
    }
    if (!os_->wake) timeoutMs = std::min<DWORD>(timeoutMs, 20);
    if (handles.empty()) {
        Sleep(timeoutMs == INFINITE ? 20 : timeoutMs);
        return;
    }
    // Fails only for a bad handle; the runner goes round and looks at everything anyway.
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeoutMs);
}

void AlarmProcesses::reapLeftovers(const std::vector<AlarmProcess*>&) {
    auto& jobs = os_->leftovers;
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                              [](HANDLE job) {
                                  if (activeProcesses(job) > 0) return false;
                                  CloseHandle(job);
                                  return true;
                              }),
               jobs.end());
}

std::size_t AlarmProcesses::leftoversAlive(const std::vector<AlarmProcess*>& running) {
    reapLeftovers(running);
    std::size_t alive = 0;
    for (HANDLE job : os_->leftovers) alive += activeProcesses(job);
    return alive;
}

std::size_t AlarmProcesses::terminateLeftovers(const std::vector<AlarmProcess*>& running) {
    return killLeftovers(running);
}

std::size_t AlarmProcesses::killLeftovers(const std::vector<AlarmProcess*>& running) {
    const std::size_t alive = leftoversAlive(running);
    for (HANDLE job : os_->leftovers) TerminateJobObject(job, kEndedExitCode);
    return alive;
}

}  // namespace zorvane::service
