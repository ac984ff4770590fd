// The alarm command: started without a shell with the event in its environment, killed with what it
// started once past its time limit, and every failure a line of the log while later events still run.
#include "tools/service/alarm_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/scratch_dir.h"

namespace zorvane::service {
namespace {

RoundOutcome outcomeWith(std::vector<AlarmEvent> events) {
    RoundOutcome o;
    o.alarms = std::move(events);
    return o;
}

// Gathers log lines under a mutex, so a runner may write from another thread while the test
// searches. The sink captures this object's address, so each test declares the log before its
// runners and it is destroyed after them.
class Log {
  public:
    LogSink sink() {
        return [this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    // Polls every 10 ms and returns as soon as the text shows up, so the bound of 3000 rounds,
    // about 30 s, is spent only on failure. The last look covers a line that came during the final
    // sleep.
    bool waitFor(const std::string& part) {
        for (int i = 0; i < 3000; ++i) {
            if (has(part)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return has(part);
    }
    // Takes the lock itself: a caller already holding the mutex would deadlock, as std::mutex is
    // not recursive.
    bool has(const std::string& part) {
        const std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(AlarmCommand, TheEnvironmentCarriesTheEventAndNoInheritedZorvaneVariable) {
    std::string stale = "ZORVANE_KIND=stale", path = "PATH=/usr/bin";
    // Same shape as environ: pointers to mutable strings, ended by a null. The two strings must
    // outlive both calls below.
    char* inherited[] = {stale.data(), path.data(), nullptr};
    const auto env =
        alarmEnvironment({"28FF4A1B2C3D003B", "Холодильник", "high", true, 8.0625, 0}, inherited);
    // The whole vector is compared, so order counts: what is inherited comes first, and the stale
    // ZORVANE_KIND is gone rather than repeated. 8.0625 is exact in binary, so its text has no
    // rounding digits.
    EXPECT_EQ(env, (std::vector<std::string>{"PATH=/usr/bin", "ZORVANE_ROM=28FF4A1B2C3D003B",
                                             "ZORVANE_NAME=Холодильник", "ZORVANE_KIND=high",
                                             "ZORVANE_CELSIUS=8.0625", "ZORVANE_STATE=on"}));
    const auto missing =
        alarmEnvironment({"28FF4A1B2C3D003B", std::nullopt, "missing", false, std::nullopt, 0}, inherited);
    EXPECT_EQ(missing[2], "ZORVANE_NAME=");
    EXPECT_EQ(missing[4], "ZORVANE_CELSIUS=");  // no reading: no number
    EXPECT_EQ(missing[5], "ZORVANE_STATE=off");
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

}  // namespace
}  // namespace zorvane::service
