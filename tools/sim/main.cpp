// zorvane-sim: a simulated passive 1-Wire adapter and thermometers on a pseudo-terminal. Parses the
// command line, sets up the bus, the terminal and the control channel, prints the terminal's path and
// serves until SIGINT or SIGTERM.
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "sim/bus.h"
#include "tools/sim/args.h"
#include "tools/sim/control_channel.h"
#include "tools/sim/echo_server.h"
#include "tools/sim/help_text.h"
#include "tools/sim/pty_endpoint.h"
#include "tools/sim/send_command.h"
#include "tools/sim/sensors.h"
#include "zorvane_version.h"

namespace {

constexpr int kExitSetupFailed = 1;
constexpr int kExitBadArgument = 2;

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "zorvane-sim: %s\n", message.c_str());
    return code;
}

// The stop signals arrive through a descriptor the serving loop polls, so they end it between two
// bursts and every resource is released by its owner on the way out.
int stopSignalFd() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    // sigprocmask and signalfd fail only for bad arguments or when descriptors run out.
    if (sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) return -1;
    return signalfd(-1, &stop, SFD_CLOEXEC);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zorvane;
    const auto parsed = simtool::parseArgs(argc, argv);
    if (!parsed.error.empty()) return fail(kExitBadArgument, parsed.error);
    const auto& options = parsed.options;
    if (options.help) {
        std::fputs(simtool::helpText(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("zorvane-sim %s\n", kVersion);
        return 0;
    }
    if (options.send) return simtool::sendCommand(*options.send);

    std::signal(SIGPIPE, SIG_IGN);
    const int stopFd = stopSignalFd();
    if (stopFd < 0) return fail(kExitSetupFailed, "cannot take the stop signals");

    sim::Bus bus(options.seed);
    simtool::Sensors sensors(options, bus);
    simtool::PtyEndpoint pty;
    if (auto error = pty.open(); !error.empty()) return fail(kExitSetupFailed, error);
    if (options.linkPath)
        if (auto error = pty.publish(*options.linkPath); !error.empty()) return fail(kExitSetupFailed, error);
    simtool::ControlChannel control;
    if (options.controlPath)
        if (auto error = control.open(*options.controlPath); !error.empty())
            return fail(kExitSetupFailed, error);

    // Everything is ready once this line is out: a client may open the terminal right away.
    std::printf("%s\n", pty.slavePath().c_str());
    std::fflush(stdout);

    simtool::EchoServer server(
        pty, bus, sensors, control,
        {options.wireTime, options.latencyMs, options.packetBytes, options.speedChangeDrop});
    server.run(stopFd);
    ::close(stopFd);
    return 0;
}
