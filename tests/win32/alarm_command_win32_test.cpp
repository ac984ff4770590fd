// The alarm command on Windows, under Wine: started without a shell through CreateProcessW with the event in
// its environment and its arguments quoted as the C runtime reads them back, its exit code logged, ended
// with what it started at its time limit, and what it leaves behind living on until the runner stops, which
// ends it (its Job Object). The commands are the command interpreter's and alarm_helper.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/service/alarm_command.h"

namespace zorvane::service {
namespace {

using Clock = std::chrono::steady_clock;
// Generous: it catches a hang on a loaded machine, it does not time the runner.
constexpr auto kPatience = std::chrono::seconds(60);
const std::string kCmd = "C:\\windows\\system32\\cmd.exe";

// alarm_helper.exe, beside this program.
std::string helper() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return (std::filesystem::path(self).parent_path() / "alarm_helper.exe").string();
}

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class Log {
  public:
    LogSink sink() {
        return [this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    bool has(const std::string& part) {
        const std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    bool waitFor(const std::string& part) {
        return waitUntil([&] { return has(part); });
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

// A folder of its own under the system's temporary folder, removed at the end.
class Scratch {
  public:
    Scratch() {
        dir_ = std::filesystem::temp_directory_path() /
               ("zorvane-alarm-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(next_++));
        std::filesystem::create_directories(dir_);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

  private:
    static inline int next_ = 0;
    std::filesystem::path dir_;
};

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::uintmax_t sizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

RoundOutcome outcomeWith(std::vector<AlarmEvent> events) {
    RoundOutcome o;
    o.alarms = std::move(events);
    return o;
}

AlarmEvent event(const std::string& kind, bool on) {
    return {"28FF4A1B2C3D003B", "Холодильник", kind, on, 9.0625, 1'798'211'081'250, "COM7", "fridge"};
}

TEST(AlarmCommandWin32, TheEventReachesTheCommandAndItsExitCodeIsLogged) {
    Scratch scratch;
    const std::string out = scratch.file("event.txt");
    Log log;
    AlarmCommandRunner runner(
        {kCmd, "/c",
         "echo %ZORVANE_KIND% %ZORVANE_STATE% %ZORVANE_CELSIUS% %ZORVANE_ADAPTER%>" + out + "& exit 3"},
        log.sink());
    runner.publish(outcomeWith({event("high", true)}));
    ASSERT_TRUE(log.waitFor("завершилась с кодом 3")) << log.text();
    EXPECT_EQ(fileText(out), "high on 9.0625 COM7\r\n");
    EXPECT_TRUE(log.has("«" + kCmd + "» (high on 28FF4A1B2C3D003B)")) << log.text();

    // The environment as Windows keeps it, in UTF-16: the sensor's Cyrillic name arrives whole.
    const std::string env = scratch.file("env.txt");
    AlarmCommandRunner named(
        {helper(), "env", env, "ZORVANE_NAME", "ZORVANE_ROM", "ZORVANE_TIME", "ZORVANE_ID"}, log.sink());
    named.publish(outcomeWith({event("high", false)}));
    ASSERT_TRUE(waitUntil([&] { return sizeOf(env) > 0; })) << log.text();
    named.stop();
    EXPECT_EQ(fileText(env),
              "ZORVANE_NAME=Холодильник\nZORVANE_ROM=28FF4A1B2C3D003B\n"
              "ZORVANE_TIME=2026-12-25T15:04:41.250Z\nZORVANE_ID=fridge\n");
}

TEST(AlarmCommandWin32, ArgumentsArriveAsConfiguredAndAMissingProgramSaysWhy) {
    Scratch scratch;
    const std::string out = scratch.file("args.txt");
    // Spaces, quotes, backslashes before a quote and at the end, an empty argument, Cyrillic: each arrives
    // as it was configured.
    const std::vector<std::string> args = {"a b", "c\\\"d", "e\\", "", "тревога", "%PATH%", "x\ty"};
    std::vector<std::string> argv = {helper(), "args", out};
    argv.insert(argv.end(), args.begin(), args.end());
    Log log;
    AlarmCommandRunner runner(argv, log.sink());
    runner.publish(outcomeWith({event("low", true)}));
    ASSERT_TRUE(waitUntil([&] { return sizeOf(out) > 0; })) << log.text();
    runner.stop();
    std::string expected;
    for (const std::string& a : args) expected += a + "\n";
    EXPECT_EQ(fileText(out), expected);

    AlarmCommandRunner missing({"C:\\nowhere\\notify.exe"}, log.sink());
    missing.publish(outcomeWith({event("missing", true)}));
    EXPECT_TRUE(
        log.waitFor("«C:\\nowhere\\notify.exe» не запущена (missing on 28FF4A1B2C3D003B): нет такого файла"))
        << log.text();
}

TEST(AlarmCommandWin32, AHangingCommandIsEndedOnTimeWithWhatItStartedAndTheNextStillRuns) {
    Scratch scratch;
    const std::string done = scratch.file("done.txt");
    Log log;
    // The first event hangs in a child of the interpreter; the second writes its mark.
    AlarmCommandRunner runner(
        {kCmd, "/c", "if %ZORVANE_STATE%==on (ping -n 120 127.0.0.1 >nul) else (echo x>" + done + ")"},
        log.sink(), std::chrono::milliseconds(300));
    runner.publish(outcomeWith({event("high", true), event("high", false)}));
    ASSERT_TRUE(log.waitFor("остановлена: не завершилась за 0.3 с")) << log.text();
    EXPECT_TRUE(waitUntil([&] { return sizeOf(done) > 0; })) << log.text();
    runner.stop();
    EXPECT_FALSE(log.has("не завершившихся")) << log.text();
}

TEST(AlarmCommandWin32, WhatACommandLeavesBehindLivesUntilTheStopAndNotPastIt) {
    Scratch scratch;
    const std::string beat = scratch.file("beat.txt");
    Log log;
    auto runner =
        std::make_unique<AlarmCommandRunner>(std::vector<std::string>{helper(), "leave", beat}, log.sink());
    runner->publish(outcomeWith({event("high", true)}));
    // The command has ended at once; what it started beats on while the runner runs.
    ASSERT_TRUE(waitUntil([&] { return sizeOf(beat) >= 5; })) << log.text();
    EXPECT_FALSE(log.has("остановлена")) << log.text();
    runner->stop();
    const auto atStop = sizeOf(beat);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LE(sizeOf(beat), atStop + 1) << "what the command left behind outlived the stop";
    EXPECT_FALSE(log.has("не завершившихся")) << log.text();
}

}  // namespace
}  // namespace zorvane::service
