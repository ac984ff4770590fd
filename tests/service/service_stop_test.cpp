// zorvaned sent SIGTERM at any moment of its start: while the configuration loads, while HTTP binds and the
// threads start, before and after the first round, with every kind of thread it has (bus loop, history,
// HTTP, alarm command, MQTT with a broker and without). Each time it must end with exit 0; how long it took
// is printed, and only a hang fails the test (the bound catches that, it does not time the service). And
// a daemon an alarm command left behind ends with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/zorvaned_child.h"
#include "tests/support/broker_child.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_child.h"

namespace zorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr const char* kFridge = "28FF4A1B2C3D003B";
constexpr auto kHangBound = std::chrono::seconds(10);
constexpr auto kLongestDelay = milliseconds(300);
constexpr int kStarts = 60;

// Whether `pid` has SIGTERM blocked (its status file's SigBlk mask), so a SIGTERM now is zorvaned's to take
// and not the default action of a process still in the dynamic loader. False once it has ended.
bool blocksSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// The delays after the start at which SIGTERM goes: dense near zero, where the configuration loads and the
// threads start, then spread to past the first round.
std::vector<microseconds> delays() {
    std::vector<microseconds> out;
    std::mt19937 random(std::random_device{}());
    for (int i = 0; i < kStarts; ++i) {
        const double share = std::pow(static_cast<double>(i) / (kStarts - 1), 3.0);
        const auto base = microseconds(static_cast<long long>(share * 1000.0 * kLongestDelay.count()));
        out.push_back(base + microseconds(std::uniform_int_distribution<int>(0, 500)(random)));
    }
    std::shuffle(out.begin(), out.end(), random);
    return out;
}

struct Figures {
    std::vector<double> ms;
    void print(const char* what) {
        if (ms.empty()) return;
        std::sort(ms.begin(), ms.end());
        std::printf("%s: %zu starts, SIGTERM to exit: median %.1f ms, p95 %.1f ms, max %.1f ms\n", what,
                    ms.size(), ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
    }
};

using MakeService = std::function<std::unique_ptr<ZorvanedChild>()>;

// Starts a service from `make` kStarts times, each sent SIGTERM at another delay; every end must be exit 0.
// Each start has files and a port of its own; a port another program took meanwhile is picked again.
void stopAtEveryMoment(const MakeService& make, const char* what) {
    Figures figures;
    for (const microseconds delay : delays()) {
        for (int attempt = 0;; ++attempt) {
            const auto service = make();
            ASSERT_TRUE(service->start());
            const auto started = Clock::now();
            const auto loaderBound = started + kHangBound;
            while (!blocksSigterm(service->pid()) && Clock::now() < loaderBound)
                std::this_thread::sleep_for(microseconds(20));
            std::this_thread::sleep_until(started + delay);
            const auto sent = Clock::now();
            ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
            const int code = service->waitExit(std::chrono::duration_cast<std::chrono::seconds>(kHangBound));
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
            if (code == 1 && service->log().find("адрес уже занят") != std::string::npos && attempt < 5)
                continue;
            ASSERT_EQ(code, 0) << what << ", SIGTERM " << delay.count() << " µs after the start, " << ms
                               << " ms to its end:\n"
                               << service->log();
            EXPECT_NE(service->log().find("остановлен, история закрыта"), std::string::npos)
                << service->log();
            figures.ms.push_back(ms);
            break;
        }
    }
    figures.print(what);
}

TEST(ServiceStop, SigtermAtAnyMomentOfTheStartEndsItWithExitZero) {
    SimChild sim({"--sensor", std::string("rom=") + kFridge + ",temp=9"});
    ASSERT_TRUE(sim.ready());
    // An alarm from the first round on, so the command runs while the stop comes.
    const std::string tables = std::string("[sensor.") + kFridge + "]\nhigh = 8.0\n\n" +
                               "[alarm]\ncommand = [\"/bin/sleep\", \"30\"]\n";
    stopAtEveryMoment([&] { return std::make_unique<ZorvanedChild>(sim.ptyPath(), tables); },
                      "HTTP, history, alarm command");
}

TEST(ServiceStop, SigtermAtAnyMomentEndsItWithTheBrokerThereOrNot) {
    SimChild sim({"--sensor", std::string("rom=") + kFridge + ",temp=4"});
    ASSERT_TRUE(sim.ready());
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    stopAtEveryMoment(
        [&] { return std::make_unique<ZorvanedChild>(sim.ptyPath(), mqttTable(broker.port(), "kitchen")); },
        "MQTT with its broker");
    // Nobody listens on this port: the connection is refused and retried.
    const int nobody = freeLoopbackPort();
    stopAtEveryMoment(
        [&] { return std::make_unique<ZorvanedChild>(sim.ptyPath(), mqttTable(nobody, "kitchen")); },
        "MQTT without a broker");
}

TEST(ServiceStop, SigtermWhileTheAdapterIsAwayEndsIt) {
    stopAtEveryMoment([] { return std::make_unique<ZorvanedChild>(std::string("/nonexistent/ttyUSB9"), ""); },
                      "no adapter");
}

TEST(ServiceStop, ADaemonAnAlarmCommandStartedEndsWithTheService) {
    SimChild sim({"--sensor", std::string("rom=") + kFridge + ",temp=9"});
    ASSERT_TRUE(sim.ready());
    ScratchDir scratch;
    const std::string pidFile = scratch.file("daemon.pid");
    const std::string command = scratch.file("notify.sh");
    // The command leaves a daemon in a session of its own and ends: nothing of it is in zorvaned's group.
    std::ofstream(command) << "#!/bin/sh\nsetsid sh -c 'echo $$ > \"$0\"; exec sleep 600' \"$1\" &\n";
    ::chmod(command.c_str(), 0755);
    ZorvanedChild service(sim.ptyPath(), std::string("[sensor.") + kFridge + "]\nhigh = 8.0\n\n" +
                                             "[alarm]\ncommand = [\"" + command + "\", \"" + pidFile +
                                             "\"]\n");
    ASSERT_TRUE(service.start());
    pid_t daemon = 0;
    for (auto deadline = Clock::now() + kHangBound; daemon == 0 && Clock::now() < deadline;) {
        std::ifstream(pidFile) >> daemon;
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_GT(daemon, 0) << service.log();
    ASSERT_EQ(::kill(daemon, 0), 0);
    EXPECT_EQ(service.stop(), 0) << service.log();
    const bool gone = ::kill(daemon, 0) != 0;
    EXPECT_TRUE(gone) << "the daemon " << daemon << " outlived zorvaned";
    if (!gone) ::kill(daemon, SIGKILL);
}

}  // namespace
}  // namespace zorvane::testing
