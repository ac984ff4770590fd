// The Linux program's arguments: which ask for the usage or the version, how device paths are anchored,
// and what the program prints and returns for them.
#include "app/qt/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zorvane_version.h"

namespace zorvane::testing {
namespace {

using app::CommandLine;
using Action = CommandLine::Action;

TEST(CommandLine, DevicePathsAreMadeAbsoluteAgainstTheWorkingDirectory) {
    struct Case {
        const char* argument;
        const char* listed;
    };
    // COM7 passes through because digits follow COM; COM, COMx and the lower-case com1 are taken
    // as file names and joined to the directory.
    const Case cases[] = {
        {"./com1", "/home/user/com1"},
        {"com1", "/home/user/com1"},
        {"../tmp/pty", "/home/tmp/pty"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/tmp/./link", "/tmp/./link"},  // an absolute path is the user's, kept as typed
        {"COM7", "COM7"},                // a name the link maps itself
        {"COM", "/home/user/COM"},
        {"COMx", "/home/user/COMx"},
    };
    for (const auto& c : cases) {
        const CommandLine line = app::parseCommandLine({c.argument}, "/home/user");
        EXPECT_EQ(line.action, Action::run) << c.argument;
        EXPECT_EQ(line.devicePaths, std::vector<std::string>{c.listed}) << c.argument;
    }
    const CommandLine several = app::parseCommandLine({"b", "", "/a"}, "/w");
    EXPECT_EQ(several.devicePaths, (std::vector<std::string>{"/w/b", "/a"})) << "order kept, empty dropped";
}

TEST(CommandLine, UsageAndVersionWinOverPathsAndUnknownOptions) {
    struct Case {
        std::vector<std::string> arguments;
        Action action;
    };
    // The order of the words does not matter here: --help after --bogus still gives the usage, and
    // a path before -h does not start a run. A lone dash counts as a bad argument, not as a path.
    const Case cases[] = {
        {{"--help"}, Action::usage},
        {{"-h"}, Action::usage},
        {{"./com1", "-h"}, Action::usage},
        {{"--bogus", "--help"}, Action::usage},
        {{"--version"}, Action::version},
        {{"/dev/ttyUSB0", "--version"}, Action::version},
        {{"--bogus"}, Action::badArgument},
        {{"/dev/x", "-"}, Action::badArgument},
        {{}, Action::run},
    };
    for (const auto& c : cases) {
        const CommandLine line = app::parseCommandLine(c.arguments, "/w");
        EXPECT_EQ(line.action, c.action) << ::testing::PrintToString(c.arguments);
        // Paths given beside such an option are dropped, as /dev/ttyUSB0 is before --version.
        if (c.action != Action::run) {
            EXPECT_TRUE(line.devicePaths.empty());
        }
    }
    // Of two unknown options the first is reported.
    EXPECT_EQ(app::parseCommandLine({"a", "--bogus", "-x"}, "/w").badArgument, "--bogus");
}

#ifdef ZORVANE_PROGRAM
struct ProgramRun {
    int exitCode = -1;
    std::string output;
};

// Runs the program with no display at all: what it prints must not need one.
ProgramRun runProgram(const std::string& arguments) {
    // The shell splits the arguments into words, so one string may hold several options. Standard
    // error joins the captured output, so a stray warning makes the exact comparisons below fail.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " +
                                std::string(ZORVANE_PROGRAM) + " " + arguments + " 2>&1";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    // Reading to the end before pclose() keeps the program from blocking on a full pipe; a line
    // longer than the buffer is put together from several reads.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    const int status = pclose(pipe);
    // pclose() returns a wait status, not the exit code. Anything but a normal exit becomes -1,
    // the value also left when popen() fails, which matches neither 0 nor 2.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(Program, HelpAndVersionPrintAndExitWithoutOpeningAWindow) {
    for (const char* option : {"--help", "-h"}) {
        const ProgramRun run = runProgram(option);
        EXPECT_EQ(run.exitCode, 0) << option << ": " << run.output;
        EXPECT_EQ(run.output, app::usageText()) << option;
    }
    // The comparison above would also hold if both sides were empty, so the text itself is checked
    // for what it must mention.
    for (const char* word : {"УСТРОЙСТВО", "COM1", "/dev/ttyUSB", "--version", "ZORVANE_ECHO_FIELD"})
        EXPECT_NE(app::usageText().find(word), std::string::npos) << word;

    const ProgramRun version = runProgram("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, std::string("zorvane ") + kVersion + "\n");
}

TEST(Program, AnUnknownOptionExitsWith2AndNamesIt) {
    // The Qt option and its value stand before the unknown one, so a parser that refused the first
    // option it met would name -platform and fail the checks below.
    const ProgramRun run = runProgram("-platform offscreen --bogus");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("«--bogus»"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("-platform"), std::string::npos) << "Qt's own options are not ours to refuse";
}
#endif

}  // namespace
}  // namespace zorvane::testing
