#include "tools/service/alarm_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/service/number_text.h"

extern char** environ;

namespace zorvane::service {
namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

std::string describe(const AlarmEvent& e) {
    return std::string(e.kind) + " " + (e.on ? "on" : "off") + " " + e.rom;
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
    return env;
}

AlarmCommandRunner::AlarmCommandRunner(std::vector<std::string> argv, LogSink log,
                                       std::chrono::milliseconds timeLimit)
    : argv_(std::move(argv)), log_(std::move(log)), timeLimit_(timeLimit), thread_([this] { run(); }) {}

AlarmCommandRunner::~AlarmCommandRunner() {
    stop();
}

void AlarmCommandRunner::publish(const RoundOutcome& outcome) {
    if (outcome.alarms.empty()) return;
    const std::lock_guard lock(mutex_);
    for (const AlarmEvent& event : outcome.alarms) {
        if (queue_.size() >= kAlarmCommandQueueLimit) {
            log_("команда тревоги не запущена для " + describe(event) + ": очередь переполнена (" +
                 std::to_string(kAlarmCommandQueueLimit) + " событий ждут)");
            continue;
        }
        queue_.push_back(event);
    }
    wake_.notify_one();
}

void AlarmCommandRunner::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void AlarmCommandRunner::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const AlarmEvent event = queue_.front();
        queue_.pop_front();
        lock.unlock();
        runOne(event);
        lock.lock();
    }
}

void AlarmCommandRunner::runOne(const AlarmEvent& event) {
    std::vector<char*> argv;
    for (auto& a : argv_) argv.push_back(a.data());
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
    // Its own process group, so a timeout kills what it started too; the stop signals that the service
    // blocks for itself are unblocked and at their defaults in the command.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        log_("команда тревоги «" + argv_.front() + "» не запущена (" + describe(event) +
             "): " + strerror(spawned));
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeLimit_;
    int status = 0;
    while (true) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            stopping = wake_.wait_for(lock, kPollInterval, [&] { return stopping_; });
        }
        if (stopping || std::chrono::steady_clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            log_("команда тревоги «" + argv_.front() + "» (" + describe(event) + ") остановлена: " +
                 (stopping ? std::string("служба завершается")
                           : "не завершилась за " +
                                 shortestText(static_cast<double>(timeLimit_.count()) / 1000.0) + " с"));
            return;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    log_("команда тревоги «" + argv_.front() + "» (" + describe(event) + ") " +
         (WIFEXITED(status) ? "завершилась с кодом " + std::to_string(WEXITSTATUS(status))
                            : "прервана сигналом " + std::to_string(WTERMSIG(status))));
}

}  // namespace zorvane::service
