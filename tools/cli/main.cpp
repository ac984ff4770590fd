// zorvane-cli: list, read and log every thermometer on a passive 1-Wire adapter, and diagnose the line.
#include <chrono>

#include "onewire/onewire.h"
#include "platform/clock.h"
#include "tools/cli/arguments.h"
#include "tools/cli/console.h"
#include "tools/cli/stop_request.h"
#include "zorvane_version.h"

using namespace zorvane::cli;

int main(int argc, char** argv) {
    ConsoleSink out(ConsoleSink::Stream::out);
    ConsoleSink err(ConsoleSink::Stream::err);
    const Arguments args = parseArguments(argc, argv);
    if (!args.error.empty()) {
        err.write("zorvane-cli: " + args.error + "\n");
        return kExitUsage;
    }
    if (args.help) {
        out.write(helpText(args.command));
        return kExitOk;
    }
    if (args.version) {
        out.write(std::string("zorvane-cli ") + zorvane::kVersion + "\n");
        return kExitOk;
    }

    CommandContext context{out, err, args.style, args.retries};
    context.monoStartUs = zorvane::platform::clockUs();
    context.wallStartUnix =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    context.stopRequested = stopRequested;
    OneWireOptions = 0;
    switch (args.command) {
        case Command::list:
            return runList(context, args.port);
        case Command::read:
            return runRead(context, args.port, args.roms);
        case Command::log:
            // Only the log runs for long: the other commands keep the signals' default, which ends them.
            installStopHandlers();
            return runLog(context, args.port, args.roms, args.log);
        case Command::doctor:
            return runDoctor(context, args.port);
        case Command::none:
            break;
    }
    return kExitUsage;
}
