// zorvane-sim's control channel as clients meet it: lines without their newline, clients that connect and
// say nothing, and the --send client mode.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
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

// Eight clients that connect and never send take every place; they are dropped after a time, and then
// everybody gets in again.
TEST(SimControl, IdleClientsAreDroppedSoOthersGetIn) {
    // A refused client's write may meet a closed connection: an error, not the end of the test.
    std::signal(SIGPIPE, SIG_IGN);
    SimChild sim({"--no-sensor"});
    ASSERT_TRUE(sim.ready());
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(connectTo(socketPath(sim)));
        ASSERT_GE(idle.back(), 0);
    }
    // The eighth connection is accepted once the simulator has seen it; the ninth is then turned away.
    std::string refused;
    for (int i = 0; i < 100 && refused.empty(); ++i) {
        refused = sim.control("clear");
        if (refused == "ok") refused.clear();  // an idle one was not counted yet
    }
    EXPECT_EQ(refused, "error: too many control clients");

    std::string answer;
    const auto deadline = Clock::now() + std::chrono::seconds(40);
    while (Clock::now() < deadline && (answer = sim.control("clear")) != "ok")
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(answer, "ok");
    for (const int fd : idle) {
        EXPECT_EQ(readAll(fd, std::chrono::seconds(5)), "error: idle for too long, disconnected\n");
        ::close(fd);
    }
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
