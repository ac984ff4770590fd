// `read`: one round of readings of the given thermometers, or of every one on the bus.
#include "common/translate.h"
#include "thermometer/device_set.h"
#include "thermometer/reader.h"
#include "tools/cli/commands.h"

namespace zorvane::cli {

int runRead(const CommandContext& context, const std::string& port, const std::vector<Rom>& roms) {
    const OpenPort open(context, port);
    if (!open.isOpen()) return kExitFailed;
    thermometer::DeviceSet devices(roms);
    if (devices.searching()) context.showProgress(tr("Поиск устройств…"));
    (void)devices.refresh(
        open.id(), context.retries, [&](const std::string& line) { context.message(line); },
        [&](std::size_t found) {
            context.showProgress(fill(tr("Поиск устройств: найдено {}…"), {std::to_string(found)}));
        });
    if (devices.empty()) return kExitFailed;
    context.showProgress(
        fill(tr("Преобразование и чтение термометров: {}…"), {std::to_string(devices.roms().size())}));
    thermometer::ThermometerReader reader(open.id(), context.readerOptions());
    const std::vector<Reading> readings = reader.readRound(devices.roms());
    context.print(readingHeader(context.style));
    bool allRead = true;
    for (const auto& reading : readings) {
        allRead = allRead && reading.ok();
        context.print(readingRow(context.style, reading));
    }
    return allRead && !context.outputLost ? kExitOk : kExitFailed;
}

}  // namespace zorvane::cli
