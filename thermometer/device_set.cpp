// The set of devices a round reads, grown by searches of the bus.
#include "thermometer/device_set.h"

#include <algorithm>

#include "onewire/onewire.h"
#include "thermometer/bus_search.h"

namespace zorvane::thermometer {

std::vector<Rom> DeviceSet::refresh(std::int32_t id, int retries, const EventSink& onEvent,
                                    const SearchProgress& onFound) {
    std::vector<Rom> added;
    if (!searching_) return added;
    const auto say = [&](const std::string& line) {
        if (onEvent) onEvent(line);
    };
    const SearchResult found = searchBus(id, retries, onFound);
    const std::string problem = searchProblemText(found);
    if (!problem.empty()) say(problem);
    for (const auto& rom : found.roms) {
        if (rom[0] != kFamilyThermometer || std::find(roms_.begin(), roms_.end(), rom) != roms_.end())
            continue;
        // A noisy line can make up a code whose CRC holds by chance: over days of searches the set must
        // not grow without bound.
        if (roms_.size() >= kMostDevices) {
            say("Больше " + std::to_string(kMostDevices) + " термометров: ROM " + romText(rom) +
                " не добавлен");
            continue;
        }
        roms_.push_back(rom);
        added.push_back(rom);
    }
    if (roms_.empty() && problem.empty()) say("На шине нет термометров");
    return added;
}

}  // namespace zorvane::thermometer
