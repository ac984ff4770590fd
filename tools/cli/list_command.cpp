// `list`: every device the search finds, with what a thermometer says of itself (power supply, and the
// resolution from its configuration byte). Devices of other families are listed by code and not read.
#include "common/translate.h"
#include "onewire/onewire.h"
#include "thermometer/bus_search.h"
#include "thermometer/scratchpad.h"
#include "tools/cli/commands.h"

namespace zorvane::cli {

namespace {

DeviceInfo describe(std::int32_t id, const Rom& rom, int retries) {
    DeviceInfo info;
    info.rom = rom;
    if (rom[0] != kFamilyThermometer) return info;
    std::string error;
    for (int attempt = 0; attempt <= retries && !info.parasite; ++attempt) {
        int parasite = 0;
        if (OneWireReadPowerSupply(rom.data(), &parasite, id)) {
            info.parasite = parasite != 0;
        } else {
            error = thermometer::linkStatusText(OneWireLastError());
        }
    }
    for (int attempt = 0; attempt <= retries && !info.resolution; ++attempt) {
        thermometer::Scratchpad bytes{};
        if (!OneWireMatchReadScratchpad(rom.data(), bytes.data(), id)) {
            error = thermometer::linkStatusText(OneWireLastError());
            continue;
        }
        const thermometer::ScratchpadVerdict check = thermometer::judgeScratchpad(bytes, false);
        // The configuration byte is the device's own whenever the CRC held, whatever the temperature says.
        if (!check.crcHeld()) {
            error = thermometer::failureText(check.failure);
        } else {
            info.resolution = check.resolutionBits;
        }
    }
    if (!info.parasite || !info.resolution) info.error = error;
    return info;
}

}  // namespace

int runList(const CommandContext& context, const std::string& port) {
    const OpenPort open(context, port);
    if (!open.isOpen()) return kExitFailed;
    context.showProgress(tr("Поиск устройств…"));
    const thermometer::SearchResult found =
        thermometer::searchBus(open.id(), context.retries, [&](std::size_t n) {
            context.showProgress(fill(tr("Поиск устройств: найдено {}…"), {std::to_string(n)}));
        });
    const std::string problem = thermometer::searchProblemText(found);
    if (!problem.empty()) context.message(problem);
    if (found.empty()) return kExitFailed;
    bool allRead = problem.empty();
    context.print(deviceHeader(context.style.format));
    for (std::size_t i = 0; i < found.roms.size(); ++i) {
        const Rom& rom = found.roms[i];
        context.showProgress(fill(tr("Чтение устройства {} из {}: {}…"),
                                  {std::to_string(i + 1), std::to_string(found.roms.size()), romText(rom)}));
        const DeviceInfo info = describe(open.id(), rom, context.retries);
        allRead = allRead && info.error.empty();
        context.print(deviceRow(context.style.format, info));
    }
    return allRead && !context.outputLost ? kExitOk : kExitFailed;
}

}  // namespace zorvane::cli
