// zorvane-cli: list, read and log every thermometer on a passive 1-Wire adapter, and diagnose the line.
#include <chrono>

#include "onewire/onewire.h"
#include "platform/clock.h"
#include "tools/cli/arguments.h"
#include "tools/cli/console.h"
#include "tools/cli/doctor_platform.h"
#include "tools/cli/stop_request.h"
#include "tools/i18n/i18n.h"
#include "zorvane_version.h"

using namespace zorvane::cli;

int main(int argc, char** argv) {
    zorvane::i18n::useEnvironmentLanguage();
    ConsoleSink out(ConsoleSink::Stream::out);
    ConsoleSink err(ConsoleSink::Stream::err);
    const Arguments args = parseArguments(argc, argv);
    if (!args.error.empty()) {
        err.write("zorvane-cli: " + args.error + "\n");
        return kExitUsage;
    }
    if (args.help) {
        return out.write(helpText(args.command)) ? kExitOk : kExitFailed;
    }
    if (args.version) {
        return out.write(std::string("zorvane-cli ") + zorvane::kVersion + "\n") ? kExitOk : kExitFailed;
    }

    CommandContext context{out, err, args.style, args.retries};
    context.monoStartUs = zorvane::platform::clockUs();
    context.wallStartMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    context.stopRequested = stopRequested;
    // A log runs unattended and says what it does in its rows; the others may take seconds on a slow adapter.
    ProgressLine progress(err.isTerminal() && args.command != Command::log ? &err : nullptr);
    context.progress = &progress;
    OneWireOptions = 0;
    const std::string port = resolvePortName(args.port);
    switch (args.command) {
        case Command::list:
            return runList(context, port);
        case Command::read:
            return runRead(context, port, args.roms);
        case Command::log:
            // The log runs for long: a signal ends it after the rows in hand.
            installStopHandlers();
            return runLog(context, port, args.roms, args.log);
        case Command::config:
            return runConfig(context, port, args.roms.front(), args.settings);
        case Command::alarms:
            return runAlarms(context, port);
        case Command::doctor:
            // The probe writes each device's settings and puts them back: a signal ends the doctor only
            // between devices, never with a device left changed.
            installStopHandlers();
            return runDoctor(context, port);
        case Command::none:
            break;
    }
    return kExitUsage;
}
