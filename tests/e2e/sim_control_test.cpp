// zorvane-sim's control channel as clients meet it: lines without their newline, clients that connect and
// say nothing, and the --send client mode.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>

#include "link_fixture.h"

namespace zorvane::e2e {
namespace {

// A connected control client; -1 when the connection failed.
int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What arrives on `fd` until its end or `limit`, whichever is first.
std::string readAll(int fd, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

std::string socketPath(const SimChild& sim) {
    return sim.dir() + "/control";
}

TEST(SimControl, LastLineWithoutNewlineIsAnsweredWhenTheInputEnds) {
    SimChild sim({"--sensor", "temp=20"});
    ASSERT_TRUE(sim.ready());
    struct Case {
        std::string sent;
        std::string answer;
    };
    const Case cases[] = {
        {"set 1 30", "ok\n"},
        {"frob", "error: unknown command 'frob'\n"},
        {"clear\nset 1", "ok\nerror: set: expected SENSOR CELSIUS\n"},
        {std::string(2000, 'x'), "error: line longer than 1024 bytes\n"},
    };
    for (const auto& c : cases) {
        const int fd = connectTo(socketPath(sim));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
        EXPECT_EQ(readAll(fd, std::chrono::seconds(10)), c.answer) << c.sent.substr(0, 20);
        ::close(fd);
    }
}

using SimControlLink = SimLinkTest;

TEST_F(SimControlLink, FifoLineWithoutNewlineTakesEffectWhenTheWriterCloses) {
    start({"--sensor", "temp=20"}, true);
    for (const char* text : {"set 1 30.5", "set 1 -4.25"}) {
        const int fd = ::open((sim_->dir() + "/control").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "the FIFO has its reader again after the last writer left";
        ASSERT_EQ(::write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
        ::close(fd);
        const double wanted = std::strtod(text + 6, nullptr);
        // A FIFO gives no answer: the command is in once a conversion shows it, a few tries at most.
        Scratchpad s{};
        for (int i = 0; i < 5 && celsius(s) != wanted; ++i)
            ASSERT_TRUE(convertAndRead(s)) << OneWireLastError();
        EXPECT_EQ(celsius(s), wanted) << text;
    }
}

// One command on a connected client and its answer line.
std::string ask(int fd, const std::string& command) {
    const std::string line = command + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "write failed";
    std::string answer;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && (answer.empty() || answer.back() != '\n')) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) break;
        answer += c;
    }
    return answer;
}

// Eight clients take every place: a ninth that connects and writes at once is refused, and reads the
// refusal whatever the timing. Once the eight fall silent they are dropped, and everybody gets in again.
TEST(SimControl, IdleClientsAreDroppedSoOthersGetIn) {
    // Should the simulator ever close first, a write must be an error here, not the end of the test.
    std::signal(SIGPIPE, SIG_IGN);
    SimChild sim({"--no-sensor"});
    ASSERT_TRUE(sim.ready());
    std::vector<int> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(connectTo(socketPath(sim)));
        ASSERT_GE(held.back(), 0);
    }
    // An answer on each proves that the simulator has taken all eight in: no timing is assumed.
    for (const int fd : held) ASSERT_EQ(ask(fd, "clear"), "ok\n");
    for (int i = 0; i < 20; ++i) {
        const int ninth = connectTo(socketPath(sim));
        ASSERT_GE(ninth, 0);
        // Written at once, before the simulator has even accepted it; or, the other timing, written only
        // once the refusal has come.
        if (i % 2 == 1) {
            pollfd p{ninth, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 20'000), 1);
        }
        EXPECT_EQ(ask(ninth, "clear"), "error: too many control clients\n") << "try " << i;
        EXPECT_EQ(readAll(ninth, std::chrono::seconds(5)), "") << "the refused connection ends";
        ::close(ninth);
    }

    std::string answer;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && (answer = sim.control("clear")) != "ok")
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(answer, "ok");
    for (const int fd : held) {
        EXPECT_EQ(readAll(fd, std::chrono::seconds(5)), "error: idle for too long, disconnected\n");
        ::close(fd);
    }
}

TEST(SimControl, TheSocketIsTheUsersAloneWhateverTheUmask) {
    const mode_t before = ::umask(0);
    SimChild sim({"--no-sensor"});
    ::umask(before);
    ASSERT_TRUE(sim.ready());
    struct stat st {};
    ASSERT_EQ(::stat(socketPath(sim).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(sim.control("clear"), "ok");
}

TEST(SimControl, SendPrintsTheAnswerAndItsStatusSaysWhichItWas) {
    SimChild sim({"--sensor", "temp=20"});
    ASSERT_TRUE(sim.ready());
    SimChild fifoSim({"--sensor", "temp=20"}, true);
    ASSERT_TRUE(fifoSim.ready());
    const std::string socket = socketPath(sim), fifo = fifoSim.dir() + "/control";
    const std::string nothing = sim.dir() + "/nothing";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string errPart;
    };
    const Case cases[] = {
        {{"--send", socket, "set", "1", "30"}, 0, "ok\n", ""},
        {{"--send", socket, "set 1 31"}, 0, "ok\n", ""},
        {{"--send", socket, "frob"}, 1, "error: unknown command 'frob'\n", ""},
        {{"--send", fifo, "set 1 30"}, 0, "", ""},
        {{"--send", nothing, "clear"}, 1, "", nothing},
        {{"--send", "/dev/null", "clear"}, 1, "", "/dev/null"},
    };
    for (const auto& c : cases) {
        const auto run = SimChild::runToEnd(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args[1] << ' ' << c.args[2] << ": " << run.stderrText;
        EXPECT_EQ(run.stdoutText, c.out) << c.args[2];
        if (!c.errPart.empty()) {
            EXPECT_NE(run.stderrText.find(c.errPart), std::string::npos) << run.stderrText;
            EXPECT_EQ(std::count(run.stderrText.begin(), run.stderrText.end(), '\n'), 1) << run.stderrText;
        }
    }
}

}  // namespace
}  // namespace zorvane::e2e
