// Each command leads a process group of its own, so SIGTERM and SIGKILL reach what it started; its pid is
// not reaped before its end is seen, so neither it nor its group's id can name another process meanwhile.
// The runner's thread sleeps in poll on an eventfd and one pidfd per command.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "tools/service/adopted_processes.h"
#include "tools/service/alarm_processes.h"
#include "tools/service/os_error_text.h"

extern char** environ;

namespace zorvane::service {
namespace {

using std::chrono::milliseconds;

// While a command runs without a pidfd (descriptors ran out), or without the wake-up descriptor, the
// thread looks this often instead.
constexpr milliseconds kPollInterval{20};

// A descriptor that turns readable when `pid` ends; -1 when descriptors run out. Through syscall(): the
// C library's <sys/pidfd.h> of Debian 12 declares pidfd_open without C linkage.
int openPidfd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// To the command's process group, or to the command alone if it has left the group.
void signalCommand(pid_t pid, int signal) {
    if (kill(-pid, signal) != 0) (void)kill(pid, signal);
}

}  // namespace

struct AlarmProcess::Os {
    pid_t pid = 0;
    int pidfd = -1;  // readable once it has ended; -1 where it could not be had (then polled)
};

struct AlarmProcesses::Os {
    int wakeFd = -1;  // an eventfd: a change queued or the stop
};

AlarmProcess::AlarmProcess(std::unique_ptr<Os> os) : os_(std::move(os)) {}

AlarmProcess::~AlarmProcess() {
    if (os_->pidfd >= 0) ::close(os_->pidfd);
}

std::optional<ProcessEnd> AlarmProcess::reap() {
    int status = 0;
    if (waitpid(os_->pid, &status, WNOHANG) != os_->pid) return std::nullopt;
    if (!WIFEXITED(status)) return ProcessEnd{WTERMSIG(status), 0};
    return ProcessEnd{std::nullopt, static_cast<std::uint32_t>(WEXITSTATUS(status))};
}

void AlarmProcess::terminate() {
    signalCommand(os_->pid, SIGTERM);
}

void AlarmProcess::kill() {
    signalCommand(os_->pid, SIGKILL);
}

AlarmProcesses::AlarmProcesses() : os_(std::make_unique<Os>()) {
    // eventfd fails only when descriptors or memory run out; the thread then looks every kPollInterval.
    os_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Refused only by kernels before 3.4, where what a command leaves behind goes to init as before.
    (void)becomeSubreaper();
}

AlarmProcesses::~AlarmProcesses() {
    if (os_->wakeFd >= 0) ::close(os_->wakeFd);
}

std::vector<std::string> AlarmProcesses::inheritedEnvironment() const {
    std::vector<std::string> env;
    for (char** v = environ; v && *v; ++v) env.emplace_back(*v);
    return env;
}

std::variant<std::unique_ptr<AlarmProcess>, std::string> AlarmProcesses::start(
    const std::vector<std::string>& argvText, const std::vector<std::string>& environment) {
    std::vector<std::string> argvCopy = argvText, envCopy = environment;
    std::vector<char*> argv, envp;
    for (auto& a : argvCopy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Nothing of ours beyond the standard streams reaches the command: not the HTTP socket, not the history.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a time limit or the stop ends what it started too; the stop signals that
    // the service blocks for itself are unblocked and at their defaults in the command.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawn returns the error of the exec (no such program, no right to run it) itself.
    const int spawned = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return fileErrorText(spawned, FileUse::run);
    auto os = std::make_unique<AlarmProcess::Os>();
    os->pid = pid;
    os->pidfd = openPidfd(pid);
    return std::unique_ptr<AlarmProcess>(new AlarmProcess(std::move(os)));
}

void AlarmProcesses::wake() {
    const std::uint64_t one = 1;
    // Fails only with EAGAIN when the counter is full, and then a wake-up is pending anyway.
    if (os_->wakeFd >= 0) (void)!::write(os_->wakeFd, &one, sizeof one);
}

void AlarmProcesses::wait(const std::vector<AlarmProcess*>& running, std::optional<Clock::time_point> until) {
    std::vector<pollfd> fds;
    const int wakeFd = os_->wakeFd;
    if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
    const auto consider = [&](Clock::time_point at) { until = until ? std::min(*until, at) : at; };
    if (wakeFd < 0) consider(Clock::now() + kPollInterval);
    for (const AlarmProcess* p : running) {
        if (p->os().pidfd >= 0)
            fds.push_back({p->os().pidfd, POLLIN, 0});
        else
            consider(Clock::now() + kPollInterval);
    }
    int timeoutMs = -1;
    if (until) {
        const auto left = std::chrono::ceil<milliseconds>(*until - Clock::now()).count();
        timeoutMs = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
    }
    // poll fails only with EINTR (the stop signals are blocked in this thread) or ENOMEM: the runner goes
    // round and looks at everything anyway.
    if (::poll(fds.data(), fds.size(), timeoutMs) > 0 && wakeFd >= 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t count = 0;
        (void)!::read(wakeFd, &count, sizeof count);
    }
}

namespace {

std::set<pid_t> pidsOf(const std::vector<AlarmProcess*>& running) {
    std::set<pid_t> pids;
    for (const AlarmProcess* p : running) pids.insert(p->os().pid);
    return pids;
}

}  // namespace

void AlarmProcesses::reapLeftovers(const std::vector<AlarmProcess*>& running) {
    reapEndedAdopted(pidsOf(running));
}

std::size_t AlarmProcesses::leftoversAlive(const std::vector<AlarmProcess*>& running) {
    return signalAdopted(pidsOf(running), 0);
}

std::size_t AlarmProcesses::terminateLeftovers(const std::vector<AlarmProcess*>& running) {
    return signalAdopted(pidsOf(running), SIGTERM);
}

std::size_t AlarmProcesses::killLeftovers(const std::vector<AlarmProcess*>& running) {
    return signalAdopted(pidsOf(running), SIGKILL);
}

}  // namespace zorvane::service
