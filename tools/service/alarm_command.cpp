// The runner's thread starts what may start, then sleeps in poll on the wake-up descriptor and one pidfd
// per running command until something changes: a change queued, a command ended, a time limit reached.
#include "tools/service/alarm_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "common/iso_time.h"
#include "common/translate.h"
#include "tools/service/adopted_processes.h"
#include "tools/service/number_text.h"

extern char** environ;

namespace zorvane::service {
namespace {

using std::chrono::milliseconds;

// While a command runs without a pidfd (descriptors ran out), or without the wake-up descriptor, the
// thread looks this often instead.
constexpr milliseconds kPollInterval{20};
// What the commands left behind that has ended is reaped this often.
constexpr std::chrono::seconds kReapEvery{1};
// At stop, after SIGKILL: how long the killed and what their end orphaned may take to be reaped.
constexpr milliseconds kStopReapLimit{250};
constexpr milliseconds kStopStep{5};
constexpr const char* kServiceStopping = translatable("служба завершается");

// SIGTERM or SIGKILL to the command's process group, or to the command alone if it has left the group.
// Its pid is not reaped yet, so neither it nor the group's id can name another process meanwhile.
void signalCommand(pid_t pid, int signal) {
    if (kill(-pid, signal) != 0) (void)kill(pid, signal);
}

// A descriptor that turns readable when `pid` ends; -1 when descriptors run out. Through syscall(): the
// C library's <sys/pidfd.h> of Debian 12 declares pidfd_open without C linkage.
int openPidfd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

std::vector<std::string> alarmEnvironment(const AlarmEvent& event, char** inherited) {
    std::vector<std::string> env;
    for (char** v = inherited; v && *v; ++v)
        if (strncmp(*v, "ZORVANE_", 8) != 0) env.emplace_back(*v);
    env.push_back("ZORVANE_ROM=" + event.rom);
    env.push_back("ZORVANE_NAME=" + event.name.value_or(""));
    env.push_back("ZORVANE_KIND=" + event.kind);
    env.push_back("ZORVANE_CELSIUS=" + (event.celsius ? shortestText(*event.celsius) : std::string()));
    env.push_back(std::string("ZORVANE_STATE=") + (event.on ? "on" : "off"));
    env.push_back("ZORVANE_TIME=" + isoUtcMsText(event.timeMs));
    env.push_back("ZORVANE_ADAPTER=" + event.adapter);
    env.push_back("ZORVANE_ID=" + event.id.value_or(""));
    return env;
}

int spawnAlarmCommand(const std::vector<std::string>& argvText, const AlarmEvent& event, pid_t& pid) {
    std::vector<std::string> args = argvText;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = alarmEnvironment(event, environ);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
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
    const int spawned = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

AlarmCommandRunner::AlarmCommandRunner(std::vector<std::string> argv, LogSink log, milliseconds timeLimit)
    : log_(std::move(log)), timeLimit_(timeLimit), argv_(std::move(argv)) {
    // eventfd fails only when descriptors or memory run out; the thread then looks every kPollInterval.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Refused only by kernels before 3.4, where what a command leaves behind goes to init as before.
    (void)becomeSubreaper();
    thread_ = std::thread([this] { run(); });
}

AlarmCommandRunner::~AlarmCommandRunner() {
    stop();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void AlarmCommandRunner::publish(const RoundOutcome& outcome) {
    if (outcome.alarms.empty()) return;
    std::vector<std::string> dropped;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ || argv_.empty()) return;
        for (const AlarmEvent& event : outcome.alarms)
            for (std::string& line : queue_.push(event)) dropped.push_back(std::move(line));
    }
    for (const std::string& line : dropped) log_(line);
    wake();
}

void AlarmCommandRunner::setCommand(std::vector<std::string> argv) {
    const std::lock_guard lock(mutex_);
    argv_ = std::move(argv);
}

void AlarmCommandRunner::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
}

void AlarmCommandRunner::wake() {
    const std::uint64_t one = 1;
    // Fails only with EAGAIN when the counter is full, and then a wake-up is pending anyway.
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void AlarmCommandRunner::run() {
    auto reapAt = Clock::now() + kReapEvery;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (stopping_) break;
            while (running_.size() < kAlarmCommandsAtOnce) {
                std::set<std::string> busy;
                for (const Running& r : running_) busy.insert(alarmKey(r.event));
                const auto next = queue_.takeNext(busy);
                if (!next) break;
                lock.unlock();
                start(*next);
                lock.lock();
            }
            if (stopping_) break;
        }
        waitForChange(reapAt);
        reapEnded();
        enforceLimits();
        if (everStarted_ && Clock::now() >= reapAt) {
            reapEndedAdopted(ownPids());
            reapAt = Clock::now() + kReapEvery;
        }
    }
    endEverything();
}

void AlarmCommandRunner::start(const AlarmEvent& event) {
    std::vector<std::string> argvText;
    {
        const std::lock_guard lock(mutex_);
        argvText = argv_;
    }
    // Queued before the command was taken away.
    if (argvText.empty()) return;
    pid_t pid = 0;
    const int spawned = spawnAlarmCommand(argvText, event, pid);
    if (spawned != 0) {
        log_(fill(tr("команда тревоги «{}» не запущена ({}): {}"),
                  {argvText.front(), describeAlarmEvent(event), strerror(spawned)}));
        return;
    }
    everStarted_ = true;
    // Without a pidfd the command is looked at every kPollInterval.
    running_.push_back(
        {event, pid, openPidfd(pid), Clock::now() + timeLimit_, {}, std::nullopt, argvText.front()});
}

void AlarmCommandRunner::waitForChange(Clock::time_point reapAt) {
    std::vector<pollfd> fds;
    if (wakeFd_ >= 0) fds.push_back({wakeFd_, POLLIN, 0});
    std::optional<Clock::time_point> until;
    const auto consider = [&](Clock::time_point at) { until = until ? std::min(*until, at) : at; };
    if (everStarted_) consider(reapAt);
    if (wakeFd_ < 0) consider(Clock::now() + kPollInterval);
    for (const Running& r : running_) {
        if (r.pidfd >= 0)
            fds.push_back({r.pidfd, POLLIN, 0});
        else
            consider(Clock::now() + kPollInterval);
        if (r.endedBecause.empty())
            consider(r.deadline);
        else if (r.killAt)
            consider(*r.killAt);
    }
    int timeoutMs = -1;
    if (until) {
        const auto left = std::chrono::ceil<milliseconds>(*until - Clock::now()).count();
        timeoutMs = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
    }
    // poll fails only with EINTR (the stop signals are blocked in this thread) or ENOMEM: the loop goes
    // round and looks at everything anyway.
    if (::poll(fds.data(), fds.size(), timeoutMs) > 0 && wakeFd_ >= 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t count = 0;
        (void)!::read(wakeFd_, &count, sizeof count);
    }
}

void AlarmCommandRunner::reapEnded() {
    for (auto r = running_.begin(); r != running_.end();) {
        int status = 0;
        if (waitpid(r->pid, &status, WNOHANG) != r->pid) {
            ++r;
            continue;
        }
        if (r->pidfd >= 0) ::close(r->pidfd);
        const std::string event = describeAlarmEvent(r->event);
        if (!r->endedBecause.empty())
            log_(fill(tr("команда тревоги «{}» ({}) остановлена: {}"), {r->program, event, r->endedBecause}));
        else if (!WIFEXITED(status))
            log_(fill(tr("команда тревоги «{}» ({}) прервана сигналом {}"),
                      {r->program, event, std::to_string(WTERMSIG(status))}));
        else if (WEXITSTATUS(status) != 0)
            log_(fill(tr("команда тревоги «{}» ({}) завершилась с кодом {}"),
                      {r->program, event, std::to_string(WEXITSTATUS(status))}));
        r = running_.erase(r);
    }
}

void AlarmCommandRunner::enforceLimits() {
    const auto now = Clock::now();
    for (Running& r : running_) {
        if (r.endedBecause.empty() && now >= r.deadline) {
            terminate(r, fill(tr("не завершилась за {} с"),
                              {shortestText(static_cast<double>(timeLimit_.count()) / 1000.0)}));
        } else if (r.killAt && now >= *r.killAt) {
            signalCommand(r.pid, SIGKILL);
            r.killAt.reset();
        }
    }
}

void AlarmCommandRunner::terminate(Running& command, const std::string& because) {
    command.endedBecause = because;
    signalCommand(command.pid, SIGTERM);
    command.killAt = Clock::now() + kAlarmCommandTermGrace;
}

std::set<pid_t> AlarmCommandRunner::ownPids() const {
    std::set<pid_t> pids;
    for (const Running& r : running_) pids.insert(r.pid);
    return pids;
}

// The stop: what waits is logged, what runs gets SIGTERM with whatever the commands left behind, and after
// the grace SIGKILL, again for what each end orphans, until nothing is left or the limit has passed.
void AlarmCommandRunner::endEverything() {
    std::vector<AlarmEvent> waiting;
    {
        const std::lock_guard lock(mutex_);
        waiting = queue_.takeAll();
    }
    for (const AlarmEvent& event : waiting)
        log_(fill(tr("команда тревоги не запущена для {}: {}"),
                  {describeAlarmEvent(event), tr(kServiceStopping)}));
    if (!everStarted_) return;

    for (Running& r : running_)
        if (r.endedBecause.empty()) terminate(r, tr(kServiceStopping));
    bool left = signalAdopted(ownPids(), SIGTERM) > 0 || !running_.empty();
    const auto graceEnd = Clock::now() + kAlarmCommandTermGrace;
    while (left && Clock::now() < graceEnd) {
        std::this_thread::sleep_for(kStopStep);
        reapEnded();
        left = !running_.empty() || signalAdopted(ownPids(), 0) > 0;
    }
    const auto reapEnd = Clock::now() + kStopReapLimit;
    std::size_t alive = 0;
    while (left) {
        for (const Running& r : running_) signalCommand(r.pid, SIGKILL);
        alive = signalAdopted(ownPids(), SIGKILL);
        reapEnded();
        left = !running_.empty() || alive > 0;
        if (!left || Clock::now() >= reapEnd) break;
        std::this_thread::sleep_for(kStopStep);
    }
    if (left)
        log_(fill(tr("команда тревоги: процессов, не завершившихся при остановке службы: {}"),
                  {std::to_string(running_.size() + alive)}));
    for (const Running& r : running_)
        if (r.pidfd >= 0) ::close(r.pidfd);
    running_.clear();
}

}  // namespace zorvane::service
