// The set of devices a round reads, grown by searches of the bus.
#include "thermometer/device_set.h"

#include <algorithm>

#include "common/translate.h"
#include "onewire/onewire.h"
#include "thermometer/bus_search.h"

namespace zorvane::thermometer {

namespace {

bool contains(const std::vector<Rom>& roms, const Rom& rom) {
    return std::find(roms.begin(), roms.end(), rom) != roms.end();
}

}  // namespace

DeviceSet::DeviceSet(std::vector<Rom> given, const std::vector<Rom>& expected)
    : roms_(std::move(given)), searching_(roms_.empty()) {
    if (!searching_) return;
    for (const Rom& rom : expected)
        if (rom[0] == kFamilyThermometer && !contains(expected_, rom) && expected_.size() < kMostDevices)
            expected_.push_back(rom);
}

bool DeviceSet::add(const Rom& rom, const EventSink& say) {
    // A noisy line can make up a code whose CRC holds by chance: over days of searches the set must not
    // grow without bound.
    if (roms_.size() >= kMostDevices) {
        if (say)
            say(fill(tr("Больше {} термометров: ROM {} не добавлен"),
                     {std::to_string(kMostDevices), romText(rom)}));
        return false;
    }
    roms_.push_back(rom);
    std::erase(expected_, rom);
    return true;
}

bool DeviceSet::confirm(const Rom& rom) {
    if (!contains(expected_, rom)) return contains(roms_, rom);
    return add(rom, {});
}

bool DeviceSet::join(const Rom& rom) {
    if (contains(roms_, rom)) return false;
    return add(rom, {});
}

std::vector<Rom> DeviceSet::refresh(std::int32_t id, int retries, const EventSink& onEvent,
                                    const SearchProgress& onFound) {
    if (!searching_) return {};
    return take(searchBus(id, retries, onFound), onEvent);
}

std::vector<Rom> DeviceSet::take(const SearchResult& found, const EventSink& onEvent) {
    std::vector<Rom> added;
    if (!searching_) return added;
    const auto say = [&](const std::string& line) {
        if (onEvent) onEvent(line);
    };
    const std::string problem = searchProblemText(found);
    if (!problem.empty()) say(problem);
    lastFound_.clear();
    for (const auto& rom : found.roms) {
        if (rom[0] != kFamilyThermometer) continue;
        lastFound_.push_back(rom);
        if (!contains(roms_, rom) && add(rom, say)) added.push_back(rom);
    }
    // What a sound search did not find is not on this bus; after a failed one nobody can tell.
    if (found.clean()) expected_.clear();
    if (empty() && problem.empty()) say(tr("На шине нет термометров"));
    return added;
}

}  // namespace zorvane::thermometer
