#include "tools/cli/device_set.h"

#include <algorithm>

#include "onewire/onewire.h"
#include "tools/cli/bus_search.h"

namespace zorvane::cli {

bool DeviceSet::refresh(const CommandContext& context, std::int32_t id) {
    if (!searching_) return !roms_.empty();
    const SearchResult found = searchBus(id, context.retries);
    for (const auto& rom : found.badRoms)
        context.message("ROM " + romText(rom) + " с неверным CRC: помехи на линии");
    for (const auto& rom : found.roms) {
        if (rom[0] != kFamilyThermometer || std::find(roms_.begin(), roms_.end(), rom) != roms_.end())
            continue;
        // A noisy line can make up a code whose CRC holds by chance: over days of searches the set must
        // not grow without bound.
        if (roms_.size() >= kMostDevices) {
            context.message("Больше " + std::to_string(kMostDevices) + " термометров: ROM " + romText(rom) +
                            " не добавлен");
            continue;
        }
        roms_.push_back(rom);
    }
    if (roms_.empty()) {
        const std::int32_t status = found.status != OW_OK ? found.status : OW_ERR_NO_RESPONSE;
        context.message(found.roms.empty() ? "Поиск устройств: " + std::string(OneWireErrorText(status))
                                           : "На шине нет термометров");
    }
    return !roms_.empty();
}

}  // namespace zorvane::cli
