// `read`: one round of readings of the given thermometers, or of every one on the bus.
#include "thermometer/reader.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_set.h"

namespace zorvane::cli {

int runRead(const CommandContext& context, const std::string& port, const std::vector<Rom>& roms) {
    const OpenPort open(context, port);
    if (!open.isOpen()) return kExitFailed;
    DeviceSet devices(roms);
    if (!devices.refresh(context, open.id())) return kExitFailed;
    thermometer::ThermometerReader reader(open.id(), context.readerOptions());
    const std::vector<Reading> readings = reader.readRound(devices.roms());
    context.print(readingHeader(context.style));
    bool allRead = true;
    const std::int64_t now = context.nowUnix();
    for (const auto& reading : readings) {
        allRead = allRead && reading.ok();
        context.print(readingRow(context.style, now, reading));
    }
    return allRead && !context.outputLost ? kExitOk : kExitFailed;
}

}  // namespace zorvane::cli
