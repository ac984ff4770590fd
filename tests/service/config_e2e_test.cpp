// zorvaned given what it must refuse or explain: configuration files that are not what they seem (each
// refused with exit status 2 and its reason, in bounded time and memory, by --check and by a start alike),
// --check run as root for the service's user, and an adapter that another program holds.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/service/zorvaned_child.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_child.h"
#include "tools/service/service_user.h"

namespace zorvane::testing {
namespace {

// A refusal comes before anything is opened: a run that takes this long hangs, and is killed.
constexpr auto kHangBound = std::chrono::seconds(10);
// What zorvaned holds on its way to a refusal is a few MiB of its own and a file of at most 1 MiB (more
// under the sanitizers); /dev/zero read whole or a parsed megabyte is far more.
constexpr long kMemoryBoundKiB = 96 * 1024;

const char* kAdapter = "[[adapter]]\nport = \"/dev/ttyUSB0\"\nperiod = 1\n";

void writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

std::string repeat(const std::string& part, int times) {
    std::string out;
    out.reserve(part.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

std::optional<passwd> nobody() {
    const passwd* entry = ::getpwnam("nobody");
    return entry ? std::optional(*entry) : std::nullopt;
}

ChildProcess::Finished zorvaned(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZORVANED_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess::run(argv, kHangBound);
}

TEST(ZorvanedConfigFiles, EachHostileFileIsRefusedWithItsReasonInBoundedTimeAndMemory) {
    ScratchDir dir;
    ::chmod(dir.file("").c_str(), 0755);  // for the case read as nobody
    const auto path = [&](const char* name) { return dir.file(name); };
    writeText(path("dotted.toml"), kAdapter + ("x" + repeat(".x", 50'000) + " = 1\n"));
    writeText(path("items.toml"), kAdapter + ("x = [" + repeat("{},", 300'000) + "]\n"));
    writeText(path("bidi.toml"),
              kAdapter + std::string("[sensor.28FF4A1B2C3D003B]\nname = \"Холодильник\u202E\"\n"));
    ASSERT_EQ(::mkfifo(path("fifo.toml").c_str(), 0600), 0);
    std::ofstream(path("large.toml")).close();
    std::filesystem::resize_file(path("large.toml"), 100'000'000);  // sparse: no disk is used
    std::filesystem::create_directory(path("folder.toml"));
    ASSERT_EQ(::symlink(path("loop.toml").c_str(), path("loop.toml").c_str()), 0);
    writeText(path("secret.toml"), kAdapter, 0600);

    const bool asNobody = ::geteuid() == 0 && nobody();
    const struct {
        std::string file;
        std::string reason;
        bool checkAsNobody = false;  // root reads every file: this one is read as nobody, by --check
    } cases[] = {
        {path("dotted.toml"), ":4: вложенность глубже 32 уровней"},
        {path("items.toml"), ":4: больше 20000 ключей, таблиц и значений"},
        {path("bidi.toml"), ":5: sensor.28FF4A1B2C3D003B.name: управляющий символ направления текста U+202E"},
        {"/dev/zero", ": не обычный файл, а символьное устройство"},
        {path("fifo.toml"), ": не обычный файл, а FIFO (именованный канал)"},
        {path("large.toml"), ": файл конфигурации больше 1 МиБ"},
        {path("folder.toml"), ": не обычный файл, а каталог"},
        {path("loop.toml"),
         ": не удаётся открыть файл конфигурации: символические ссылки на пути образуют петлю"},
        {path("secret.toml"), ": не удаётся открыть файл конфигурации: нет прав на чтение", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::vector<std::string>> runs;
        if (c.checkAsNobody) {
            if (asNobody) runs.push_back({"--config", c.file, "--check", "--user", "nobody"});
        } else {
            runs.push_back({"--config", c.file, "--check"});
            runs.push_back(
                {"--config", c.file});  // a start refuses it the same way, before it opens anything
        }
        for (const auto& args : runs) {
            const auto run = zorvaned(args);
            EXPECT_EQ(run.exitCode, 2) << run.stderrText;
            EXPECT_NE(run.stderrText.find("zorvaned: " + c.file + c.reason), std::string::npos)
                << run.stderrText;
            EXPECT_LE(run.maxRssKiB, kMemoryBoundKiB);
        }
    }
}

// Run as root, --check reads and checks as the user the service runs as (here nobody, named with --user):
// each file that user may not read, a history directory it may not write and an alarm command it may not
// run is refused in turn, and once each is that user's the check passes.
TEST(ZorvanedConfigFiles, CheckAsRootAnswersForTheServicesUser) {
    const auto user = nobody();
    if (::geteuid() != 0 || !user) GTEST_SKIP() << "needs root and the user nobody";
    ScratchDir dir;
    ::chmod(dir.file("").c_str(), 0755);
    const std::string config = dir.file("zorvaned.toml"), history = dir.file("history"),
                      password = dir.file("mqtt-password"), ca = dir.file("ca.pem"),
                      notify = dir.file("notify");
    std::filesystem::create_directory(history);
    writeText(password, "secret\n", 0600);
    writeText(ca, "-----BEGIN CERTIFICATE-----\n", 0600);
    writeText(notify, "#!/bin/sh\n", 0700);
    writeText(config,
              std::string(kAdapter) + "[history]\npath = \"" + history + "/zorvane/history.sqlite\"\n" +
                  "[alarm]\ncommand = [\"" + notify + "\"]\n" +
                  "[mqtt]\nusername = \"zorvane\"\npassword_file = \"" + password + "\"\ntls_ca = \"" + ca +
                  "\"\n",
              0600);
    const auto giveToNobody = [&](const std::string& file) {
        ASSERT_EQ(::chown(file.c_str(), user->pw_uid, user->pw_gid), 0) << file;
    };
    // Each step: what is still root's, and how --check names it.
    const struct {
        std::string refused;
        std::string reason;
    } steps[] = {
        {config, config + ": не удаётся открыть файл конфигурации: нет прав на чтение"},
        {password, "password_file: файл пароля " + password + " не открывается: нет прав на чтение"},
        {ca, "tls_ca: файл " + ca + " не читается: нет прав на чтение"},
        {history, "history.path: каталога истории " + history +
                      "/zorvane нет, и служба не может его создать: каталог " + history +
                      " недоступен для записи: нет прав на запись"},
        {notify, "alarm.command: программа " + notify + " не запускается: нет прав на запуск"},
    };
    for (const auto& step : steps) {
        // As root each of these files reads, and the check passes: that is what it told before.
        const auto asRoot = zorvaned({"--config", config, "--check", "--user", "root"});
        EXPECT_EQ(asRoot.exitCode, 0) << asRoot.stderrText;
        const auto asNobody = zorvaned({"--config", config, "--check", "--user", "nobody"});
        EXPECT_EQ(asNobody.exitCode, 2) << step.refused;
        EXPECT_NE(asNobody.stderrText.find("проверка от имени пользователя nobody (задан параметром --user)"),
                  std::string::npos)
            << asNobody.stderrText;
        EXPECT_NE(asNobody.stderrText.find(step.reason), std::string::npos) << asNobody.stderrText;
        giveToNobody(step.refused);
    }
    const auto passed = zorvaned({"--config", config, "--check", "--user", "nobody"});
    EXPECT_EQ(passed.exitCode, 0) << passed.stderrText;
    EXPECT_EQ(passed.stdoutText, config + ": конфигурация в порядке\n");
    // The check made nothing: the history's directory is still to be made by the service.
    EXPECT_TRUE(std::filesystem::is_empty(history));

    // Only root may check as another user; a user it does not know is named.
    const auto unknown = zorvaned({"--config", config, "--check", "--user", "no-such-user-of-zorvane"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.stderrText.find("--user: нет пользователя «no-such-user-of-zorvane»"),
              std::string::npos);
    const auto notRoot = ChildProcess::run(
        {"/usr/bin/setpriv", "--reuid=nobody", "--regid=" + std::to_string(user->pw_gid), "--clear-groups",
         ZORVANED_PROGRAM, "--config", config, "--check", "--user", "root"},
        kHangBound);
    EXPECT_EQ(notRoot.exitCode, 2);
    EXPECT_NE(notRoot.stderrText.find("--user: проверить от имени другого пользователя может только root"),
              std::string::npos)
        << notRoot.stderrText;
    EXPECT_EQ(zorvaned({"--config", config, "--user", "nobody"}).exitCode, 2);  // --user is for --check alone
}

// --test-alarm runs the command once as the service would, says how it ended and exits by it: the event's
// environment with ZORVANE_KIND=test and the sensor's name, id and adapter; a failure, a command that
// hangs (ended at its time limit) and a file without a command each named.
TEST(ZorvanedConfigFiles, TestAlarmRunsTheCommandOnceAndSaysHowItEnded) {
    ScratchDir dir;
    const std::string config = dir.file("zorvaned.toml"), notify = dir.file("notify"),
                      seen = dir.file("seen");
    writeText(notify,
              "#!/bin/sh\nenv | grep '^ZORVANE_' | grep -v TIME | sort > \"" + seen +
                  "\"\necho \"$ZORVANE_TIME\" | grep -q '^20..-..-..T..:..:..\\....Z$' || exit 9\n"
                  "[ \"$1\" = hang ] && exec sleep 60\nexit \"$1\"\n",
              0755);
    const auto withCommand = [&](const std::string& argument) {
        writeText(
            config,
            std::string(kAdapter) +
                "[sensor.28ff4a1b2c3d003b]\nname = \"Камера\"\nid = \"cold_room\"\n[alarm]\ncommand = [\"" +
                notify + "\", \"" + argument + "\"]\n");
    };
    withCommand("0");
    auto run = zorvaned({"--config", config, "--test-alarm", "28ff4a1b2c3d003b"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(run.stdoutText,
              "команда тревоги «" + notify + "» (test on 28FF4A1B2C3D003B) выполнена: код 0\n");
    std::ifstream in(seen);
    const std::string env((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(env,
              "ZORVANE_ADAPTER=/dev/ttyUSB0\nZORVANE_CELSIUS=\nZORVANE_ID=cold_room\nZORVANE_KIND=test\n"
              "ZORVANE_NAME=Камера\nZORVANE_ROM=28FF4A1B2C3D003B\nZORVANE_STATE=on\n");

    withCommand("3");
    run = zorvaned({"--config", config, "--test-alarm"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.stdoutText, "команда тревоги «" + notify + "» (test on) завершилась с кодом 3\n");
    withCommand("hang");
    run = ChildProcess::run({ZORVANED_PROGRAM, "--config", config, "--test-alarm"}, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.stdoutText,
              "команда тревоги «" + notify + "» (test on) остановлена: не завершилась за 10 с\n");
    writeText(config, kAdapter);
    run = zorvaned({"--config", config, "--test-alarm"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.stderrText.find(config + ": в [alarm] нет command: запускать нечего"), std::string::npos)
        << run.stderrText;
    EXPECT_EQ(zorvaned({"--config", config, "--test-alarm", "--check"}).exitCode, 2);

    // Run as root, it runs as the service's user, as --check checks.
    const auto user = nobody();
    if (::geteuid() != 0 || !user) return;
    ::chmod(dir.file("").c_str(), 0777);
    const std::string who = dir.file("who");
    writeText(notify, "#!/bin/sh\nid -un > \"" + who + "\"\n", 0755);
    writeText(config, std::string(kAdapter) + "[alarm]\ncommand = [\"" + notify + "\"]\n");
    run = zorvaned({"--config", config, "--test-alarm", "--user", "nobody"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    std::ifstream name(who);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(name)), {}), "nobody\n");
}

// Without --user the service's user is the owner of its state directory, else the package's system user.
TEST(ZorvanedConfigFiles, TheServicesUserIsTheStateDirectorysOwnerElseTheUnitsUser) {
    const auto user = nobody();
    if (::geteuid() != 0 || !user) GTEST_SKIP() << "needs root and the user nobody";
    using service::ServiceUser;
    ScratchDir dir;
    const std::string state = dir.file("state");
    std::filesystem::create_directory(state);
    const auto chosen = [&](const std::string& stateDirectory, const std::string& unitUser) {
        const auto found = service::serviceUser(std::nullopt, stateDirectory, unitUser);
        const auto* user = std::get_if<std::optional<ServiceUser>>(&found);
        return user && *user ? (*user)->name + " (" + (*user)->why + ")" : std::string("none");
    };
    // Root's state directory is given to the unit's user at its start: it names nobody.
    EXPECT_EQ(chosen(state, "nobody"), "nobody (пользователь, от имени которого работает служба)");
    EXPECT_EQ(chosen(state, "no-such-user-of-zorvane"), "none");
    EXPECT_EQ(chosen(dir.file("absent"), "nobody"),
              "nobody (пользователь, от имени которого работает служба)");
    ASSERT_EQ(::chown(state.c_str(), user->pw_uid, user->pw_gid), 0);
    EXPECT_EQ(chosen(state, "no-such-user-of-zorvane"), "nobody (владелец " + state + ")");
}

// A second zorvaned on an adapter the first one holds says that another program holds it, as zorvane-cli
// does, and waits for it.
TEST(ZorvanedConfigFiles, AnAdapterAnotherProgramHoldsIsNamedBusy) {
    SimChild sim({"--sensor", "temp=21.5"});
    ASSERT_TRUE(sim.ready());
    ZorvanedChild first(sim.ptyPath(), "");
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(waitUntil([&] { return first.log().find("21.5 °C") != std::string::npos; })) << first.log();
    ZorvanedChild second(sim.ptyPath(), "");
    ASSERT_TRUE(second.start());
    EXPECT_TRUE(waitUntil([&] {
        return second.log().find("Порт " + sim.ptyPath() + ": Нет открытого COM порта: устройство " +
                                 sim.ptyPath()) != std::string::npos;
    })) << second.log();
    EXPECT_NE(second.log().find("занято другой программой"), std::string::npos) << second.log();
    EXPECT_NE(second.log().find("; ожидание адаптера"), std::string::npos) << second.log();
    EXPECT_EQ(second.stop(), 0);
    EXPECT_EQ(first.stop(), 0);
}

}  // namespace
}  // namespace zorvane::testing
