// The alarm command: started without a shell with the event in its environment, killed with what it
// started once past its time limit, and every failure a line of the log while later events still run;
// several alarms' commands at once and one alarm's in order; the queue's bounds; at stop, what waits logged
// and what runs ended, with whatever it left behind (a job in the background, a daemon started with
// setsid, one that ignores SIGTERM).
#include "tools/service/alarm_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/scratch_dir.h"
#include "tools/service/alarm_command_queue.h"

namespace zorvane::service {
namespace {

using Clock = std::chrono::steady_clock;
// Generous: it catches a hang on a loaded machine, it does not time the runner.
constexpr auto kPatience = std::chrono::seconds(30);

RoundOutcome outcomeWith(std::vector<AlarmEvent> events) {
    RoundOutcome o;
    o.alarms = std::move(events);
    return o;
}

AlarmEvent event(const std::string& rom, const std::string& kind, bool on) {
    return {rom, std::nullopt, kind, on, 9.0, 0};
}

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A shell script at `path`, executable.
std::string script(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

// Whether `pid` is still there (a zombie counts: nobody reaped it).
bool exists(pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

pid_t pidIn(const std::string& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

class Log {
  public:
    LogSink sink() {
        return [this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    bool waitFor(const std::string& part) {
        for (int i = 0; i < 3000; ++i) {
            if (has(part)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return has(part);
    }
    bool has(const std::string& part) { return count(part) > 0; }
    std::size_t count(const std::string& part) {
        const std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& l : lines_) n += l.find(part) != std::string::npos;
        return n;
    }
    std::string text() {
        const std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(AlarmCommand, TheEnvironmentCarriesTheEventAndNoInheritedZorvaneVariable) {
    const std::vector<std::string> inherited{"ZORVANE_KIND=stale", "PATH=/usr/bin"};
    const auto env = alarmEnvironment({"28FF4A1B2C3D003B", "Холодильник", "high", true, 8.0625,
                                       1'798'211'081'250, "/dev/ttyUSB0", "fridge"},
                                      inherited);
    EXPECT_EQ(env, (std::vector<std::string>{"PATH=/usr/bin", "ZORVANE_ROM=28FF4A1B2C3D003B",
                                             "ZORVANE_NAME=Холодильник", "ZORVANE_KIND=high",
                                             "ZORVANE_CELSIUS=8.0625", "ZORVANE_STATE=on",
                                             "ZORVANE_TIME=2026-12-25T15:04:41.250Z",
                                             "ZORVANE_ADAPTER=/dev/ttyUSB0", "ZORVANE_ID=fridge"}));
    const auto missing =
        alarmEnvironment({"28FF4A1B2C3D003B", std::nullopt, "missing", false, std::nullopt, 0}, inherited);
    EXPECT_EQ(missing[2], "ZORVANE_NAME=");
    EXPECT_EQ(missing[4], "ZORVANE_CELSIUS=");  // no reading: no number
    EXPECT_EQ(missing[5], "ZORVANE_STATE=off");
    EXPECT_EQ(missing[8], "ZORVANE_ID=");
    // An adapter's alarm names no sensor.
    const auto adapter = alarmEnvironment(
        {"", std::nullopt, "adapter", true, std::nullopt, 1'798'211'081'000, "/dev/ttyUSB1", std::nullopt},
        inherited);
    EXPECT_EQ(adapter[1], "ZORVANE_ROM=");
    EXPECT_EQ(adapter[3], "ZORVANE_KIND=adapter");
    EXPECT_EQ(adapter[6], "ZORVANE_TIME=2026-12-25T15:04:41.000Z");
    EXPECT_EQ(adapter[7], "ZORVANE_ADAPTER=/dev/ttyUSB1");
}

TEST(AlarmCommand, AHangingCommandIsKilledOnTimeAndTheNextEventStillRuns) {
    zorvane::testing::ScratchDir scratch;
    const std::string script = scratch.file("slow.sh");
    // The first event hangs in a child of the script; the second writes its mark.
    std::ofstream(script) << "#!/bin/sh\nif [ \"$ZORVANE_STATE\" = on ]; then sleep 60; fi\ntouch \"$1\"\n";
    ::chmod(script.c_str(), 0755);
    Log log;
    AlarmCommandRunner runner({script, scratch.file("done")}, log.sink(), std::chrono::milliseconds(300));
    // Both events go in one round. The first would sleep 60 s, longer than either 30 s wait here,
    // so the test cannot pass by outlasting it.
    runner.publish(outcomeWith({{"28FF4A1B2C3D003B", std::nullopt, "high", true, 9.0, 0},
                                {"28FF4A1B2C3D003B", std::nullopt, "high", false, 7.0, 0}}));
    ASSERT_TRUE(log.waitFor("не завершилась за 0.3 с"));
    for (int i = 0; i < 3000 && !std::filesystem::exists(scratch.file("done")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(scratch.file("done")));
    runner.stop();
}

TEST(AlarmCommand, AProgramThatCannotStartOrFailsIsLogged) {
    Log log;
    AlarmCommandRunner missing({"/nonexistent/notify"}, log.sink());
    missing.publish(outcomeWith({{"28FF4A1B2C3D003B", std::nullopt, "low", true, -1.0, 0}}));
    EXPECT_TRUE(log.waitFor("«/nonexistent/notify» не запущена (low on 28FF4A1B2C3D003B)"));
    // Both runners share one log; the program and event named in each line tell their failures
    // apart. This program does start, and its exit code 1 is the failure.
    AlarmCommandRunner failing({"/bin/false"}, log.sink());
    failing.publish(outcomeWith({{"28FF4A1B2C3D003B", std::nullopt, "missing", true, std::nullopt, 0}}));
    EXPECT_TRUE(log.waitFor("«/bin/false» (missing on 28FF4A1B2C3D003B) завершилась с кодом 1"));
    // No shell: a metacharacter is an argument like any other.
    zorvane::testing::ScratchDir scratch;
    // A shell would cut this argument at the semicolon, touch a file ending in "a" and then try to
    // run "b". Finding "a;b" and no "a" shows that the argument arrived whole.
    AlarmCommandRunner literal({"/usr/bin/touch", scratch.file("a;b")}, log.sink());
    literal.publish(outcomeWith({{"28FF4A1B2C3D003B", std::nullopt, "high", true, 9.0, 0}}));
    for (int i = 0; i < 3000 && !std::filesystem::exists(scratch.file("a;b")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(scratch.file("a;b")));
    EXPECT_FALSE(std::filesystem::exists(scratch.file("a")));
}

// A reload: a command running goes on as it was started, the next change runs the new one, and without a
// command nothing is queued.
TEST(AlarmCommand, ANewCommandRunsFromTheNextChangeAndNoneRunsNothing) {
    zorvane::testing::ScratchDir scratch;
    const std::string marks = scratch.file("marks");
    const std::string started = scratch.file("started");
    const std::string first =
        script(scratch.file("first.sh"), "touch \"$2\"\nsleep 0.5\necho first >> \"$1\"\n");
    const std::string second = script(scratch.file("second.sh"), "echo second >> \"$1\"\n");
    Log log;
    AlarmCommandRunner runner({first, marks, started}, log.sink());
    runner.publish(outcomeWith({event("28FF4A1B2C3D003B", "high", true)}));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(started); })) << log.text();
    runner.setCommand({second, marks});
    runner.publish(outcomeWith({event("28FF4A1B2C3D0165", "high", true)}));
    ASSERT_TRUE(waitUntil([&] { return fileText(marks).find("first") != std::string::npos; })) << log.text();
    EXPECT_NE(fileText(marks).find("second"), std::string::npos) << fileText(marks);
    runner.setCommand({});
    runner.publish(outcomeWith({event("28FF4A1B2C3D0287", "low", true)}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string text = fileText(marks);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    runner.stop();
    EXPECT_EQ(log.text(), "");
}

TEST(AlarmCommandQueue, OneAlarmKeepsItsLatestChangesAndTheWholeQueueIsBounded) {
    AlarmCommandQueue queue;
    const std::string rom = "28FF4A1B2C3D003B";
    // One alarm flapping past its bound: the oldest waiting goes, so the last state is still told.
    for (int i = 0; i < static_cast<int>(kAlarmCommandQueuePerAlarm); ++i)
        EXPECT_TRUE(queue.push(event(rom, "high", i % 2 == 0)).empty());
    EXPECT_EQ(queue.push(event(rom, "high", false)),
              std::vector<std::string>{"команда тревоги не запущена для high on 28FF4A1B2C3D003B: у этой "
                                       "тревоги ждут более поздние изменения (4)"});
    // Another alarm of the same sensor has a bound of its own.
    EXPECT_TRUE(queue.push(event(rom, "missing", true)).empty());
    const auto all = queue.takeAll();
    ASSERT_EQ(all.size(), kAlarmCommandQueuePerAlarm + 1);
    EXPECT_FALSE(all.front().on);  // the first `on` was dropped
    EXPECT_FALSE(all[kAlarmCommandQueuePerAlarm - 1].on);
    EXPECT_EQ(all.back().kind, "missing");
    EXPECT_EQ(queue.size(), 0u);

    // Past the whole bound, the new change is not queued.
    for (std::size_t i = 0; i < kAlarmCommandQueueLimit; ++i) {
        char id[17];
        std::snprintf(id, sizeof id, "28FF4A1B2C%06zX", i);
        ASSERT_TRUE(queue.push(event(id, "low", true)).empty());
    }
    EXPECT_EQ(queue.push(event(rom, "low", true)),
              std::vector<std::string>{"команда тревоги не запущена для low on 28FF4A1B2C3D003B: очередь "
                                       "переполнена (256 событий ждут)"});
    EXPECT_EQ(queue.size(), kAlarmCommandQueueLimit);
}

TEST(AlarmCommandQueue, ABusyAlarmWaitsAndTheOthersGoInTheirOrder) {
    AlarmCommandQueue queue;
    for (const auto& e : {event("A", "high", true), event("A", "high", false), event("B", "high", true),
                          event("A", "low", true)})
        queue.push(e);
    const auto first = queue.takeNext({alarmKey(event("A", "high", true))});
    ASSERT_TRUE(first);
    EXPECT_EQ(describeAlarmEvent(*first), "high on B");
    const auto second =
        queue.takeNext({alarmKey(event("A", "high", true)), alarmKey(event("B", "high", true))});
    ASSERT_TRUE(second);
    EXPECT_EQ(describeAlarmEvent(*second), "low on A");
    EXPECT_FALSE(queue.takeNext({alarmKey(event("A", "high", true))}));
    const auto last = queue.takeNext({});
    ASSERT_TRUE(last);
    EXPECT_EQ(describeAlarmEvent(*last), "high on A");
    EXPECT_EQ(describeAlarmEvent(*queue.takeNext({})), "high off A");
}

TEST(AlarmCommand, HangingCommandsTakeOnlyTheirOwnPlaceAndStopEndsThemAndLogsWhatWaits) {
    zorvane::testing::ScratchDir scratch;
    // Each run marks that it started, then hangs far past any patience.
    const std::string hang = script(scratch.file("hang.sh"), "touch \"$1.$ZORVANE_ROM\"\nexec sleep 600\n");
    Log log;
    AlarmCommandRunner runner({hang, scratch.file("started")}, log.sink(), std::chrono::minutes(5));
    std::vector<AlarmEvent> events;
    for (std::size_t i = 0; i < kAlarmCommandsAtOnce + 2; ++i)
        events.push_back(event("28FF4A1B2C3D00" + std::to_string(10 + i), "high", true));
    runner.publish(outcomeWith(events));
    // As many as may run at once are running together, not one after the other.
    ASSERT_TRUE(waitUntil([&] {
        for (std::size_t i = 0; i < kAlarmCommandsAtOnce; ++i)
            if (!std::filesystem::exists(scratch.file("started." + events[i].rom))) return false;
        return true;
    })) << log.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(scratch.file("started." + events[kAlarmCommandsAtOnce].rom)));

    const auto before = Clock::now();
    runner.stop();
    EXPECT_LT(Clock::now() - before, kPatience);
    EXPECT_EQ(log.count("остановлена: служба завершается"), kAlarmCommandsAtOnce) << log.text();
    for (std::size_t i = kAlarmCommandsAtOnce; i < events.size(); ++i)
        EXPECT_TRUE(
            log.has("команда тревоги не запущена для high on " + events[i].rom + ": служба завершается"))
            << log.text();
    // Stopped, it takes nothing more.
    runner.publish(outcomeWith({event("28FF4A1B2C3D0099", "high", true)}));
    EXPECT_FALSE(log.has("28FF4A1B2C3D0099"));
}

TEST(AlarmCommand, TheChangesOfOneAlarmRunOneAfterTheOtherInOrder) {
    zorvane::testing::ScratchDir scratch;
    const std::string trace = scratch.file("trace");
    const std::string slow =
        script(scratch.file("slow.sh"),
               "echo \"start $ZORVANE_STATE\" >> \"$1\"\nsleep 0.2\necho \"end $ZORVANE_STATE\" >> \"$1\"\n");
    Log log;
    AlarmCommandRunner runner({slow, trace}, log.sink());
    runner.publish(
        outcomeWith({event("28FF4A1B2C3D003B", "high", true), event("28FF4A1B2C3D003B", "high", false),
                     event("28FF4A1B2C3D003B", "high", true)}));
    ASSERT_TRUE(waitUntil([&] { return fileText(trace).size() >= 50; })) << log.text();
    EXPECT_EQ(fileText(trace), "start on\nend on\nstart off\nend off\nstart on\nend on\n");
}

// What a command leaves behind while it runs or when it ends: each must be gone once the runner has stopped.
TEST(AlarmCommand, WhatACommandLeavesBehindDoesNotOutliveTheStop) {
    struct Case {
        const char* what;
        const char* body;  // writes the pid of what it leaves into "$1"
        bool commandExits;
    };
    const Case cases[] = {
        {"a job in the background of the command's group", "sleep 600 &\necho $! > \"$1\"\n", true},
        {"a daemon in a session of its own", "setsid sh -c 'echo $$ > \"$0\"; exec sleep 600' \"$1\" &\n",
         true},
        {"a daemon whose parent has gone", "setsid sh -c 'sleep 600 & echo $! > \"$0\"' \"$1\"\n", true},
        {"a daemon that ignores SIGTERM",
         "setsid sh -c 'trap \"\" TERM; sleep 600 & echo $! > \"$0\"; wait' \"$1\" &\n", true},
        {"a daemon started by a command still running",
         "setsid sh -c 'echo $$ > \"$0\"; exec sleep 600' \"$1\" &\nsleep 600\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zorvane::testing::ScratchDir scratch;
        const std::string pidFile = scratch.file("pid");
        const std::string command = script(scratch.file("leave.sh"), c.body);
        Log log;
        auto runner =
            std::make_unique<AlarmCommandRunner>(std::vector<std::string>{command, pidFile}, log.sink());
        runner->publish(outcomeWith({event("28FF4A1B2C3D003B", "high", true)}));
        ASSERT_TRUE(waitUntil([&] { return pidIn(pidFile) > 0; })) << log.text();
        const pid_t left = pidIn(pidFile);
        // Left alone while the service runs, whatever the command's own end.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(exists(left));
        EXPECT_EQ(log.has("остановлена"), false) << log.text();
        runner->stop();
        EXPECT_FALSE(exists(left)) << "pid " << left << " outlived the stop";
        // Not left for later tests, nor holding this test's output open.
        if (const pid_t group = ::getpgid(left); group > 1 && group != ::getpgrp()) ::kill(-group, SIGKILL);
        EXPECT_EQ(log.has("остановлена: служба завершается"), !c.commandExits) << log.text();
        EXPECT_FALSE(log.has("не завершившихся")) << log.text();
    }
}

TEST(AlarmCommand, WhatEndsOnItsOwnAfterItsCommandIsReapedWhileTheServiceRuns) {
    zorvane::testing::ScratchDir scratch;
    const std::string pidFile = scratch.file("pid");
    // The daemon ends by itself soon after its command; nobody but the runner can reap it.
    const std::string command =
        script(scratch.file("brief.sh"), "setsid sh -c 'sleep 0.2 & echo $! > \"$0\"' \"$1\"\n");
    Log log;
    AlarmCommandRunner runner({command, pidFile}, log.sink());
    runner.publish(outcomeWith({event("28FF4A1B2C3D003B", "high", true)}));
    ASSERT_TRUE(waitUntil([&] { return pidIn(pidFile) > 0; })) << log.text();
    const pid_t left = pidIn(pidFile);
    EXPECT_TRUE(waitUntil([&] { return !exists(left); })) << "pid " << left << " stays a zombie";
}

}  // namespace
}  // namespace zorvane::service
