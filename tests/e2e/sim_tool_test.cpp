// zorvane-sim as a program: its command line, its control channel, its timing options, its idle cost
// and its clean exit.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "link_fixture.h"
#include "platform/serial.h"
#include "zorvane_version.h"

namespace zorvane::e2e {
namespace {

// Asks about the path itself with lstat, not about what it points to. A leftover symlink to a
// terminal that has gone still counts as existing here, where stat would fail on the dangling link
// and hide it.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST(SimTool, HelpDocumentsEveryOptionAndCommand) {
    const auto run = SimChild::runToEnd({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* word : {"--link",
                             "--wire-time",
                             "--latency-ms",
                             "--sensor",
                             "rom=",
                             "temp=",
                             "--no-sensor",
                             "--control",
                             "--seed",
                             "set SENSOR",
                             "drift",
                             "unplug",
                             "replug",
                             "silent",
                             "hold-low",
                             "drop",
                             "double",
                             "flip",
                             "foreign",
                             "clear",
                             "hangup",
                             "SIGTERM",
                             "SIGINT",
                             "--version",
                             "conv-ms=",
                             "fixed-byte6",
                             "parasite",
                             "ignore-convert",
                             "glitch",
                             "fault SENSOR COMMAND",
                             "glitch-after",
                             "--send",
                             "--packet-bytes",
                             "--speed-change-drop",
                             "profile=",
                             "A1",
                             "B1",
                             "B2",
                             "C ",
                             "D1",
                             "D2"})
        EXPECT_NE(run.stdoutText.find(word), std::string::npos) << word;
}

TEST(SimTool, VersionIsTheBuildsVersion) {
    const auto run = SimChild::runToEnd({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.stdoutText, std::string("zorvane-sim ") + kVersion + "\n");
}

TEST(SimTool, BadArgumentExitsWithStatus2AndOneLineNamingIt) {
    struct Case {
        std::vector<std::string> args;
        const char* named;
    };
    // The second member is text the error must contain: the bad value, the option, or a word for
    // the reason such as CRC or family. 28FF112233440015 differs from the good 28FF112233440014
    // only in its last byte, the checksum. ROM digits are compared by value, so the same code in
    // small letters is a duplicate, while profile names keep their case: a1 is refused though A1
    // exists. The quotes in ' 25' show that the blank reaches the message.
    const Case cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"extra"}, "extra"},
        {{"--latency-ms", "abc"}, "abc"},
        {{"--latency-ms", "-5"}, "-5"},
        {{"--latency-ms"}, "--latency-ms"},
        {{"--sensor", "temp=999"}, "999"},
        {{"--sensor", "temp=2x"}, "2x"},
        {{"--sensor", "rom=28FF11"}, "28FF11"},
        {{"--sensor", "rom=28FF112233440015"}, "CRC"},
        {{"--sensor", "color=red"}, "color=red"},
        {{"--sensor", "temp=1,temp=2"}, "temp=2"},
        {{"--no-sensor", "--sensor", "temp=1"}, "--no-sensor"},
        {{"--link"}, "--link"},
        {{"--wire-time=yes"}, "--wire-time"},
        {{"--seed", "x"}, "--seed"},
        // A temperature is plain decimal digits, whichever way it is mistyped.
        {{"--sensor", "temp= 25"}, "' 25'"},
        {{"--sensor", "temp=25 "}, "'25 '"},
        {{"--sensor", "temp=0x10"}, "0x10"},
        {{"--sensor", "temp=1e1"}, "1e1"},
        {{"--sensor", "temp=+25"}, "+25"},
        {{"--sensor", "temp=25,"}, "comma"},
        {{"--sensor", ",temp=25"}, "comma"},
        {{"--sensor", "temp=nan"}, "nan"},
        {{"--sensor", "rom=10FF1122334400F1"}, "family"},
        {{"--sensor", "rom=28FF112233440014", "--sensor", "rom=28ff112233440014"}, "28FF112233440014"},
        {{"--sensor", "conv-ms=0"}, "conv-ms=0"},
        {{"--sensor", "parasite=1"}, "parasite=1"},
        {{"--sensor", "fixed-byte6,fixed-byte6"}, "fixed-byte6"},
        {{"--sensor", "profile=Z9"}, "Z9"},
        {{"--sensor", "profile=a1"}, "a1"},
        {{"--sensor", "profile="}, "profile"},
        {{"--sensor", "profile=A1,profile=C"}, "profile=C"},
        {{"--sensor", "profile=D1,parasite"}, "D1 has no parasite mode"},
        {{"--packet-bytes", "0"}, "--packet-bytes"},
        {{"--speed-change-drop=1"}, "--speed-change-drop"},
        {{"--send"}, "--send"},
        {{"--send", "/tmp/x"}, "--send"},
        {{"--seed", "1", "--send", "/tmp/x", "clear"}, "--send"},
    };
    for (const auto& c : cases) {
        const auto run = SimChild::runToEnd(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.named;
        EXPECT_NE(run.stderrText.find(c.named), std::string::npos) << run.stderrText;
        // Counting newlines pins the error to a single finished line: a usage text printed after
        // it, or a missing final newline, would fail.
        EXPECT_EQ(std::count(run.stderrText.begin(), run.stderrText.end(), '\n'), 1) << run.stderrText;
        EXPECT_TRUE(run.stdoutText.empty()) << c.named;
    }
}

TEST(SimTool, BadControlCommandIsAnsweredWithAnErrorNamingIt) {
    SimChild sim({"--sensor", "temp=20", "--sensor", "temp=21"});
    ASSERT_TRUE(sim.ready());
    struct Case {
        const char* command;
        const char* named;
    };
    const Case cases[] = {
        {"frob 1", "'frob'"},
        {"set", "set"},
        {"set 3 20", "'3'"},
        {"set 0 20", "'0'"},
        {"set 1 hot", "'hot'"},
        {"set 1 200", "'200'"},
        {"unplug 28FF112233440014", "'28FF112233440014'"},
        {"silent maybe", "silent"},
        {"drop 1.5", "drop"},
        {"flip -0.1", "flip"},
        {"hangup now", "hangup"},
        {"clear all", "clear"},
        {"fault 3 read 1 glitch", "'3'"},
        {"fault 1 melt 1 glitch", "'melt'"},
        {"fault 1 read 0 glitch", "'0'"},
        {"fault 1 read 1 silent 0", "'0'"},
        {"fault 1 read 1 silent", "fault"},
        {"fault 1 read 1 flip 2 10", "probability"},
        {"fault 1 read every boil", "fault"},
    };
    for (const auto& c : cases) {
        const std::string answer = sim.control(c.command);
        EXPECT_TRUE(answer.starts_with("error: ")) << c.command << " -> " << answer;
        EXPECT_NE(answer.find(c.named), std::string::npos) << c.command << " -> " << answer;
    }
    EXPECT_EQ(sim.control(std::string(2000, 'x')).substr(0, 7), "error: ");
    EXPECT_EQ(sim.control("   "), "ok");  // a blank line is no command
    EXPECT_EQ(sim.control("set 2 30"), "ok");
    EXPECT_EQ(sim.control("fault 2 copy every glitch-after"), "ok");
    EXPECT_EQ(sim.control("fault 2 off"), "ok");
    EXPECT_EQ(sim.stop(), 0);
}

TEST(SimTool, StopSignalEndsItCleanlyRemovingItsLinkAndSocket) {
    // A process can end once, so each signal gets a simulator of its own, with its own directory.
    for (int signal : {SIGTERM, SIGINT}) {
        SimChild sim({"--link", "{dir}/link"});
        ASSERT_TRUE(sim.ready());
        const std::string link = sim.dir() + "/link", socket = sim.dir() + "/control";
        // readlink writes no terminating zero. The zeroed array and the size reduced by one keep a
        // zero behind the path, which the comparison with ptyPath relies on.
        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(sim.ptyPath(), target);

        // The link opens the pty through the symlink, as the demo and the Wine test do.
        OneWireOptions = 0;
        const auto id = static_cast<std::int32_t>(OneWireOpen(link.c_str(), OW_ANY_PORT));
        EXPECT_EQ(OneWireLastError(), OW_OK);
        EXPECT_EQ(OneWireReset(id), 1);
        EXPECT_EQ(OneWireClose(id), 1);

        ::kill(sim.pid(), signal);
        // stop() has to come before the two checks below: it gives the exit status, and until the
        // process has ended its link and socket may still be there.
        EXPECT_EQ(sim.stop(), 0) << signal;
        EXPECT_FALSE(exists(link)) << signal;
        EXPECT_FALSE(exists(socket)) << signal;
    }
}

using SimToolLink = SimLinkTest;

TEST_F(SimToolLink, FifoControlChannelTakesCommands) {
    // The second argument makes the control channel a FIFO instead of a socket, so commands go
    // through sendToFifo and not through control().
    start({"--sensor", "temp=20"}, true);
    ASSERT_TRUE(sim_->sendToFifo("bogus command"));  // refused on stderr, and the channel goes on
    ASSERT_TRUE(sim_->sendToFifo("set 1 30.5"));
    // A FIFO gives no answer: the command is in once a conversion shows it, a few tries at most.
    Scratchpad s{};
    // The zeroed scratchpad does not read as 30.5, so at least one conversion is made. A
    // conversion that still shows 20 is repeated, while a failed read ends the test at once.
    for (int i = 0; i < 5 && celsius(s) != 30.5; ++i) ASSERT_TRUE(convertAndRead(s)) << OneWireLastError();
    EXPECT_EQ(celsius(s), 30.5);
}

TEST_F(SimToolLink, LatencyDelaysEveryBurstOfEchoes) {
    start({"--latency-ms", "10", "--sensor", "temp=25"});
    const auto begin = Clock::now();
    EXPECT_EQ(OneWireReset(port_), 1) << OneWireLastError();
    // There is no upper limit on purpose: a busy machine can lengthen the exchange but cannot
    // bring an echo in before its delay is over.
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(10));
    Scratchpad s{};
    ASSERT_TRUE(convertAndRead(s)) << OneWireLastError();
    EXPECT_EQ(celsius(s), 25.0);
}

TEST_F(SimToolLink, WireTimeDelaysEchoesByTenBitsPerCharacter) {
    start({"--wire-time", "--sensor", "temp=25"});
    // The reset and Skip ROM are sent before the clock starts, so the measured time covers the 80
    // slot characters alone. They take 80 x 10 / 115200 s = 6944 us, and the limit below is
    // rounded down to 6900.
    ASSERT_EQ(OneWireResetSkipRom(port_), 1) << OneWireLastError();
    Scratchpad s{};
    const auto begin = Clock::now();
    ASSERT_EQ(OneWireReadScratchpad(s.data(), port_), 1) << OneWireLastError();
    // Read Scratchpad is 8 + 72 slot characters, 86.8 us each at 115200 baud: 6.9 ms on the wire.
    EXPECT_GE(Clock::now() - begin, std::chrono::microseconds(6900));
}

// Clock ticks of CPU the process has used, from /proc/PID/stat (utime + stime).
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name stands in parentheses and may hold a closing one too, so the last one is searched
    // for. Skipping it and the blank after it leaves the text at the third field: "42 (a b) S 1"
    // becomes "S 1", which is why the count below starts at 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // the name may hold blanks
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

TEST_F(SimToolLink, UsesNoProcessorBetweenBursts) {
    start({"--sensor", "temp=25"});
    // Taking the difference leaves out the processor time spent on starting up.
    const long before = cpuTicks(sim_->pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long used = cpuTicks(sim_->pid()) - before;
    // A loop that polls instead of sleeping would burn the whole second (sysconf(_SC_CLK_TCK) ticks).
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4);
}

// Resident memory of a process in KiB, from /proc/PID/status.
long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // The label "VmRSS:" is six characters long. stol skips the blanks after it and stops before
    // the unit, so the number comes out in KiB.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

// Reads and drops whatever comes in until the line has been quiet for a while (bounded).
void drainLine(std::int32_t id) {
    std::vector<std::uint8_t> sink(64 * 1024);
    auto quietSince = Clock::now();
    // Each arrival restarts the quiet period, so a line that keeps sending would hold the loop for
    // good without this deadline.
    const auto deadline = Clock::now() + kBounded;
    while (Clock::now() - quietSince < std::chrono::milliseconds(200) && Clock::now() < deadline) {
        // Capped at the size of the sink, so a larger backlog is taken over several rounds.
        const std::int32_t waiting = std::min<std::int32_t>(platform::serialWaiting(id), 64 * 1024);
        if (waiting > 0) {
            (void)platform::serialRead(id, sink.data(), waiting);
            quietSince = Clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

TEST_F(SimToolLink, ClientThatNeverReadsItsEchoesCannotMakeItGrow) {
    // Freed memory parked by the address sanitizer would look like growth; keep its quarantine small.
    const char* asan = getenv("ASAN_OPTIONS");
    // A copy is needed because setenv may invalidate the text that getenv returned. After that,
    // the pointer serves only to tell whether the variable was set.
    const std::string saved = asan ? asan : "";
    // The child takes its environment when it is started, so this must come before start().
    // Options are joined by colons: "a=1" becomes "a=1:quarantine_size_mb=1", and an empty value
    // gets no leading colon.
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
    start({"--sensor", "temp=25"});
    // Puts the variable back for children started later. One that was not set is removed again
    // instead of being left empty.
    if (asan)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");

    const long before = residentKiB(sim_->pid());
    // 8 MiB of slot characters whose echoes nobody collects: a queue without a bound would hold them all.
    const std::vector<std::uint8_t> flood(1024 * 1024, 0xFF);
    // A pty buffers far less than 1 MiB, so a write taken whole means the simulator goes on
    // reading although its echoes are not collected.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(platform::serialWrite(port_, flood.data(), static_cast<std::int32_t>(flood.size())),
                  static_cast<std::int32_t>(flood.size()));
    const long grown = residentKiB(sim_->pid()) - before;
    // Holding the echoes would take at least 8192 KiB, twice this limit, so ordinary growth of
    // buffers does not fail the test.
    EXPECT_LT(grown, 4 * 1024) << "KiB";

    // The echoes still queued must go first, or the link would take them for answers to its next
    // reset and slots.
    drainLine(port_);
    Scratchpad s{};
    ASSERT_TRUE(convertAndRead(s)) << OneWireLastError();
    EXPECT_EQ(celsius(s), 25.0);
}

// Collects what arrives on the line until it has been quiet for a while (bounded).
std::vector<std::uint8_t> collect(std::int32_t id) {
    std::vector<std::uint8_t> got;
    auto quietSince = Clock::now();
    const auto deadline = Clock::now() + kBounded;
    // A line on which nothing arrives gives an empty result after about 100 ms. The cases that
    // expect no echo rest on this.
    while (Clock::now() - quietSince < std::chrono::milliseconds(100) && Clock::now() < deadline) {
        std::uint8_t buf[64];
        const std::int32_t n =
            platform::serialRead(id, buf, std::min<std::int32_t>(platform::serialWaiting(id), 64));
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
            quietSince = Clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return got;
}

TEST_F(SimToolLink, FaultCommandsShapeTheEchoesOfAnEmptyBus) {
    struct Case {
        const char* command;
        std::uint32_t baud;
        std::uint8_t sent;
        std::vector<std::uint8_t> echoes;
    };
    // At 9600 baud 0xF0 is the reset pulse, and at 115200 baud 0xFF is a read slot. A UART sends
    // the lowest bit first, so 0xF8 is a start bit and three more low bits: 4 x 8.7 us, about 35
    // us low, where 0xFF is low for the start bit alone.
    const Case cases[] = {
        {"clear", 9600, 0xF0, {0xF0}},    // a reset nobody answers
        {"clear", 115200, 0xFF, {0xFF}},  // a read slot nobody pulls low
        {"hold-low on", 9600, 0xF0, {0x00}},
        {"hold-low on", 115200, 0xFF, {0x00}},
        {"flip 1", 115200, 0xFF, {0xF8}},  // the sampled bit inverted: the slot reads as a 0
        {"double 1", 115200, 0xFF, {0xFF, 0xFF}},
        {"drop 1", 115200, 0xFF, {}},
        {"silent on", 9600, 0xF0, {}},
    };
    start({"--no-sensor"});
    for (const auto& c : cases) {
        // Takes away the fault of the case before, which would otherwise combine with the next
        // one.
        ASSERT_EQ(control("clear"), "ok");
        // The answer matters for the order: once "ok" is back the fault is in force, so the byte
        // written below meets it.
        ASSERT_EQ(control(c.command), "ok") << c.command;
        ASSERT_TRUE(platform::serialSetSpeed(port_, c.baud, platform::LineLevel::keep));
        ASSERT_EQ(platform::serialWrite(port_, &c.sent, 1), 1);
        EXPECT_EQ(collect(port_), c.echoes) << c.command << " at " << c.baud;
    }
}

// The accepting side of the refused arguments above: a negative fraction, flags without a value,
// and a sensor given as an empty string, which leaves its keys at their defaults. Being ready is
// the whole check.
TEST(SimTool, SetupKeysThatAreGoodStartIt) {
    SimChild sim({"--sensor", "rom=28FF112233440014,temp=-10.5,conv-ms=30,fixed-byte6,parasite", "--sensor",
                  "temp=125,ignore-convert", "--sensor", "", "--packet-bytes", "62", "--speed-change-drop"});
    EXPECT_TRUE(sim.ready());
}

TEST(SimTool, SetupThatCannotBeDoneExitsWithStatus1NamingIt) {
    struct Case {
        std::vector<std::string> args;
        const char* named;
    };
    // These arguments are well formed, so the status is 1 and not the 2 of a bad command line.
    // /dev/null exists but is neither a symlink nor a socket, so it must not be replaced as a
    // stale one would be.
    const Case cases[] = {
        {{"--link", "/dev/null"}, "/dev/null"},
        {{"--control", "/dev/null"}, "/dev/null"},
        {{"--link", "/nonexistent-dir/link"}, "/nonexistent-dir/link"},
    };
    for (const auto& c : cases) {
        const auto run = SimChild::runToEnd(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.named;
        EXPECT_NE(run.stderrText.find(c.named), std::string::npos) << run.stderrText;
    }
}

std::string linkTarget(const std::string& path) {
    char target[256] = {};
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    // The length comes from readlink, which does not terminate the text. A missing path, or one
    // that is no symlink, gives an empty string, so a comparison with the expected target simply
    // fails.
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string{};
}

// A second simulator given the paths of a running one, or a link someone else made, must not take them
// over: it exits, and the first one's socket and link stay where they are and keep working.
TEST(SimTool, PathsInUseAreRefusedAndLeftAlone) {
    SimChild first({"--link", "{dir}/link"});
    ASSERT_TRUE(first.ready());
    SimChild fifoUser({}, true);
    ASSERT_TRUE(fifoUser.ready());
    const std::string link = first.dir() + "/link", socket = first.dir() + "/control";
    const std::string foreign = first.dir() + "/foreign";
    // The target must exist: a symlink to nothing counts as stale and would be taken over, as the
    // next test shows.
    ASSERT_EQ(symlink("/dev/null", foreign.c_str()), 0);

    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    const Case cases[] = {
        {{"--control", socket}, socket},
        {{"--control", fifoUser.dir() + "/control"}, fifoUser.dir() + "/control"},
        {{"--link", link}, link},
        {{"--link", foreign}, foreign},
    };
    for (const auto& c : cases) {
        const auto run = SimChild::runToEnd(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.named;
        EXPECT_NE(run.stderrText.find(c.named + ": in use"), std::string::npos) << run.stderrText;
        EXPECT_TRUE(run.stdoutText.empty()) << c.named;
    }
    // A clean exit removes the simulator's link and socket. These checks after the refused runs
    // show that such a run does not remove paths it never owned.
    EXPECT_EQ(linkTarget(link), first.ptyPath());
    EXPECT_EQ(linkTarget(foreign), "/dev/null");
    EXPECT_EQ(first.control("clear"), "ok");
    EXPECT_TRUE(fifoUser.sendToFifo("clear"));
    ::unlink(foreign.c_str());
}

// What a killed simulator leaves behind: a symlink to a terminal that has gone and a socket nobody
// listens on. Both are taken over, and removed at the end.
TEST(SimTool, StaleLinkAndSocketAreReplaced) {
    // mkdtemp writes the final name into this array, so it cannot be a string literal. The
    // directory is made here because the stale files must be in place before the simulator starts.
    char dirTemplate[] = "/tmp/zorvane-stale-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate, link = dir + "/link", socket = dir + "/control";
    // The target is never created, so the link dangles from the start.
    ASSERT_EQ(symlink((dir + "/gone").c_str(), link.c_str()), 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra byte is the terminating zero. The path has 25 + 8 = 33 characters, well within
    // what sun_path holds.
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    // bind creates the socket file, and closing the descriptor does not remove it, which leaves
    // the same trace as a killed process.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // bound and never listened on: a connection is refused

    {
        // The later --control wins over the one the helper puts first.
        SimChild sim({"--link", link, "--control", socket});
        ASSERT_TRUE(sim.ready());
        EXPECT_EQ(linkTarget(link), sim.ptyPath());
        // A second run of the program acts as the client here. Its "ok" proves that a listening
        // socket now stands at the path where the dead one was.
        const auto run = SimChild::runToEnd({"--send", socket, "clear"});
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_EQ(run.stdoutText, "ok\n");
        EXPECT_EQ(sim.stop(), 0);
    }
    EXPECT_FALSE(exists(link));
    EXPECT_FALSE(exists(socket));
    ::unlink(link.c_str());
    ::unlink(socket.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace zorvane::e2e
