// Which thermometers a round reads: the ROMs given, or every thermometer the search finds. Once seen, a
// device stays in the set, so one that stops answering gets a failure in each round, not a gap.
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
    explicit DeviceSet(std::vector<Rom> given) : roms_(std::move(given)), searching_(roms_.empty()) {}

    // Searches the bus on the resolved port `id` when no ROM was given, adding the thermometers that are
    // new (returned); says through `onEvent` what went wrong, and through `onFound` how far the search is.
    std::vector<Rom> refresh(std::int32_t id, int retries, const EventSink& onEvent,
                             const SearchProgress& onFound = {});
    bool searching() const { return searching_; }
    bool empty() const { return roms_.empty(); }
    const std::vector<Rom>& roms() const { return roms_; }

  private:
    std::vector<Rom> roms_;
    bool searching_;
};

}  // namespace zorvane::thermometer
