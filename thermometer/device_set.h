// Which thermometers a round reads: the ROMs given, or every thermometer the search finds. Once seen, a
// device stays in the set, so one that stops answering gets a failure in each round, not a gap. Devices a
// configuration names can be read before any search has found them: each stays expected until it answers
// a read (then it is in the set) or a sound search does not find it (then it is dropped).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "thermometer/bus_search.h"
#include "thermometer/rom.h"

namespace zorvane::thermometer {

// One Russian line for people about what happened on the bus.
using EventSink = std::function<void(const std::string&)>;

class DeviceSet {
  public:
    // `given`: the devices to read, and no search. None given: the search's, and until it has settled
    // them the thermometers of `expected` (named elsewhere, maybe on another bus).
    explicit DeviceSet(std::vector<Rom> given, const std::vector<Rom>& expected = {});

    // Searches the bus on the resolved port `id` when no ROM was given, adding the thermometers that are
    // new (returned); says through `onEvent` what went wrong, and through `onFound` how far the search is.
    std::vector<Rom> refresh(std::int32_t id, int retries, const EventSink& onEvent,
                             const SearchProgress& onFound = {});
    // The same with a search made elsewhere (a SearchWalk spread over idle moments), when no ROM was given.
    std::vector<Rom> take(const SearchResult& found, const EventSink& onEvent);
    // An expected device answered a read: it is in the set from now on. False when the set is full.
    bool confirm(const Rom& rom);
    // A device named elsewhere answered an addressed read on this bus: it is in the set from now on. False
    // when it was already, or the set is full.
    bool join(const Rom& rom);

    bool searching() const { return searching_; }
    // Nothing to read: nobody in the set and nobody expected.
    bool empty() const { return roms_.empty() && expected_.empty(); }
    const std::vector<Rom>& roms() const { return roms_; }
    // The expected devices not in the set yet, in the order they were named.
    const std::vector<Rom>& expected() const { return expected_; }
    // The thermometers the last search found on the bus, in its order.
    const std::vector<Rom>& lastFound() const { return lastFound_; }

  private:
    bool add(const Rom& rom, const EventSink& say);

    std::vector<Rom> roms_;
    std::vector<Rom> expected_;
    std::vector<Rom> lastFound_;
    bool searching_;
};

}  // namespace zorvane::thermometer
