// The runner's thread starts what may start, then sleeps on the wake-up and the running commands' ends
// until something changes: a change queued, a command ended, a time limit reached.
#include "tools/service/alarm_command.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/iso_time.h"
#include "common/translate.h"
#include "tools/service/number_text.h"

namespace zorvane::service {
namespace {

using std::chrono::milliseconds;

// What the commands left behind that has ended is reaped this often.
constexpr std::chrono::seconds kReapEvery{1};
// At stop, after the commands were ended: how long they and what their end orphaned may take to go.
constexpr milliseconds kStopReapLimit{250};
constexpr milliseconds kStopStep{5};
constexpr const char* kServiceStopping = translatable("служба завершается");

}  // namespace

// Windows gives a crash as its exception code (0xC0000005), which reads as such only in hexadecimal.
std::string exitCodeText(std::uint32_t code) {
    if (code < 0x80000000u) return std::to_string(code);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

std::vector<std::string> alarmEnvironment(const AlarmEvent& event,
                                          const std::vector<std::string>& inherited) {
    std::vector<std::string> env;
    for (const std::string& v : inherited)
        if (!v.starts_with("ZORVANE_")) env.push_back(v);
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

AlarmCommandRunner::AlarmCommandRunner(std::vector<std::string> argv, LogSink log, milliseconds timeLimit)
    : log_(std::move(log)), timeLimit_(timeLimit), argv_(std::move(argv)) {
    thread_ = std::thread([this] { run(); });
}

AlarmCommandRunner::~AlarmCommandRunner() {
    stop();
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
    processes_.wake();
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
            processes_.reapLeftovers(runningProcesses());
            reapAt = Clock::now() + kReapEvery;
        }
    }
    endEverything();
}

void AlarmCommandRunner::start(const AlarmEvent& event) {
    std::vector<std::string> argv;
    {
        const std::lock_guard lock(mutex_);
        argv = argv_;
    }
    // Queued before the command was taken away.
    if (argv.empty()) return;
    auto started = processes_.start(argv, alarmEnvironment(event, processes_.inheritedEnvironment()));
    if (const auto* why = std::get_if<std::string>(&started)) {
        log_(fill(tr("команда тревоги «{}» не запущена ({}): {}"),
                  {argv.front(), describeAlarmEvent(event), *why}));
        return;
    }
    everStarted_ = true;
    running_.push_back({event,
                        std::move(std::get<std::unique_ptr<AlarmProcess>>(started)),
                        Clock::now() + timeLimit_,
                        {},
                        std::nullopt,
                        argv.front()});
}

void AlarmCommandRunner::waitForChange(Clock::time_point reapAt) {
    std::optional<Clock::time_point> until;
    const auto consider = [&](Clock::time_point at) { until = until ? std::min(*until, at) : at; };
    if (everStarted_) consider(reapAt);
    for (const Running& r : running_) {
        if (r.endedBecause.empty())
            consider(r.deadline);
        else if (r.killAt)
            consider(*r.killAt);
    }
    processes_.wait(runningProcesses(), until);
}

void AlarmCommandRunner::reapEnded() {
    for (auto r = running_.begin(); r != running_.end();) {
        const auto end = r->process->reap();
        if (!end) {
            ++r;
            continue;
        }
        const std::string event = describeAlarmEvent(r->event);
        if (!r->endedBecause.empty())
            log_(fill(tr("команда тревоги «{}» ({}) остановлена: {}"), {r->program, event, r->endedBecause}));
        else if (end->signal)
            log_(fill(tr("команда тревоги «{}» ({}) прервана сигналом {}"),
                      {r->program, event, std::to_string(*end->signal)}));
        else if (end->exitCode != 0)
            log_(fill(tr("команда тревоги «{}» ({}) завершилась с кодом {}"),
                      {r->program, event, exitCodeText(end->exitCode)}));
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
            r.process->kill();
            r.killAt.reset();
        }
    }
}

void AlarmCommandRunner::terminate(Running& command, const std::string& because) {
    command.endedBecause = because;
    command.process->terminate();
    command.killAt = Clock::now() + kAlarmCommandTermGrace;
}

std::vector<AlarmProcess*> AlarmCommandRunner::runningProcesses() const {
    std::vector<AlarmProcess*> processes;
    for (const Running& r : running_) processes.push_back(r.process.get());
    return processes;
}

// The stop: what waits is logged, what runs is asked to end with whatever the commands left behind, and
// after the grace ended, again for what each end orphans, until nothing is left or the limit has passed.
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
    bool left = processes_.terminateLeftovers(runningProcesses()) > 0 || !running_.empty();
    const auto graceEnd = Clock::now() + kAlarmCommandTermGrace;
    while (left && Clock::now() < graceEnd) {
        std::this_thread::sleep_for(kStopStep);
        reapEnded();
        left = !running_.empty() || processes_.leftoversAlive(runningProcesses()) > 0;
    }
    const auto reapEnd = Clock::now() + kStopReapLimit;
    std::size_t alive = 0;
    while (left) {
        for (const Running& r : running_) r.process->kill();
        alive = processes_.killLeftovers(runningProcesses());
        reapEnded();
        left = !running_.empty() || alive > 0;
        if (!left || Clock::now() >= reapEnd) break;
        std::this_thread::sleep_for(kStopStep);
    }
    if (left)
        log_(fill(tr("команда тревоги: процессов, не завершившихся при остановке службы: {}"),
                  {std::to_string(running_.size() + alive)}));
    running_.clear();
}

}  // namespace zorvane::service
