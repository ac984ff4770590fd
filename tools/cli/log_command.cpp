// `log`: the bus loop's rounds on the grid start + k × period, each row written whole as soon as its round
// is read and stamped with the time its reading was taken. An adapter unplugged and plugged back is opened
// again; meanwhile each round gives every known device one error row.
#include "common/translate.h"
#include "thermometer/bus_loop.h"
#include "tools/cli/commands.h"
#include "tools/cli/output_file.h"

namespace zorvane::cli {

int runLog(const CommandContext& context, const std::string& port, const std::vector<Rom>& roms,
           const LogOptions& options) {
    const bool toFile = options.output && *options.output != kStandardOutputName;
    const std::string header = readingHeader(context.style);
    // A file that is there is checked before the bus is touched; a new one is made only once the bus
    // has answered (at the first round), so a port that fails leaves no file with a header and no row.
    OutputOpen output;
    const auto openFile = [&](bool create) {
        output = openOutput(*options.output, header, create);
        if (!output.notice.empty()) context.message(output.notice);
        if (!output.error.empty()) context.message(output.error);
        return output.error.empty();
    };
    if (toFile && !openFile(false)) return kExitFailed;

    bool rowsReady = false;
    bool allRead = true;
    bool writeFailed = false;
    const auto prepareRows = [&] {
        rowsReady = true;
        if (toFile) return output.sink || openFile(true);
        return header.empty() || context.out.write(header);
    };
    thermometer::BusLoopOptions loop;
    loop.port = port;
    loop.periodUs = options.periodUs;
    loop.roms = roms;
    loop.retries = context.retries;
    loop.rounds = options.count;
    thermometer::BusLoopHooks hooks;
    hooks.wallClockMs = [&] { return context.nowMs(); };
    hooks.stopRequested = [&] { return writeFailed || context.stopRequested(); };
    hooks.onEvent = [&](const std::string& line) { context.message(line); };
    hooks.onRound = [&](const thermometer::Round& round) {
        if (writeFailed || (!rowsReady && !prepareRows())) {
            writeFailed = true;
            return;
        }
        LineSink& rows = toFile ? *output.sink : context.out;
        for (const auto& reading : round.readings) {
            allRead = allRead && reading.ok();
            if (!writeFailed && !rows.write(readingRow(context.style, reading))) writeFailed = true;
        }
    };
    const thermometer::BusLoopEnd end = thermometer::runBusLoop(loop, hooks);
    if (writeFailed) {
        if (context.stopRequested()) return kExitOk;
        if (!toFile || output.sink)
            context.message(toFile ? fill(tr("Не удалось записать в файл {}"), {*options.output})
                                   : std::string(tr("Не удалось вывести строку журнала")));
        return kExitFailed;
    }
    switch (end) {
        case thermometer::BusLoopEnd::stopped:
            return kExitOk;
        case thermometer::BusLoopEnd::done:
            return allRead ? kExitOk : kExitFailed;
        case thermometer::BusLoopEnd::noAdapter:
            context.message(portOpenFailureText(port));
            break;
        case thermometer::BusLoopEnd::nothingFound:
            break;
    }
    return kExitFailed;
}

}  // namespace zorvane::cli
