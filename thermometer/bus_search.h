// Finding the devices on the bus: the ROM search, repeated when a pass failed or found a code whose CRC
// does not match (noise on the line), so a flaky line neither hides a device nor invents one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "onewire/onewire.h"
#include "thermometer/rom.h"

namespace zorvane::thermometer {

// More devices than a passive adapter can drive: a walk or a set of devices that goes on past this is noise.
inline constexpr std::size_t kMostDevices = 64;

struct SearchResult {
    std::vector<Rom> roms;     // valid codes, in search order, each once
    std::vector<Rom> badRoms;  // codes the last pass found with a wrong CRC
    std::int32_t status = 0;   // the link's status when the last pass failed, else 0
    bool empty() const { return roms.empty(); }
    // The pass went through and every code it found was sound: what it did not find is not on the bus. An
    // empty bus answers no reset, which is a clean answer too.
    bool clean() const {
        return badRoms.empty() && (status == OW_OK || (status == OW_ERR_NO_RESPONSE && roms.empty()));
    }
};

// Told the number of valid codes the pass under way has found, after each new one: a slow adapter takes
// a second or more per device, and a person wants to see it move.
using SearchProgress = std::function<void(std::size_t found)>;

// Enumerates the bus on the resolved port `id`, trying up to 1 + `retries` times until a pass is clean.
SearchResult searchBus(std::int32_t id, int retries, const SearchProgress& onFound = {});

// The same enumeration a walk at a time, for a caller that spreads it over the idle moments between other
// work on the bus: each step is one reset and the walk to the next device, and the bus keeps nothing of a
// search between resets, so anything may run between two steps.
class SearchWalk {
  public:
    explicit SearchWalk(int retries) : retries_(retries) {}

    // Walks to the next device on the resolved port `id`; false once the search is over.
    bool step(std::int32_t id);
    bool done() const { return done_; }
    // The last step walked the whole code to a device (whether its CRC held or not): its time is a walk's,
    // where a failed one ended at a timeout or wherever the failure came.
    bool walkedToADevice() const { return walked_; }
    // What the search found: its last pass, once done.
    const SearchResult& result() const { return pass_; }

  private:
    void endPass();

    int retries_;
    int attempt_ = 0;
    SearchResult pass_;
    OneWireSearchState state_{};
    std::size_t walks_ = 0;
    bool walked_ = false;
    bool done_ = false;
};

// One Russian line on what went wrong in a search, empty when it was clean and found a device. Codes that
// fail their CRC mean that devices answered on a noisy line: that is what is said, never "no device".
std::string searchProblemText(const SearchResult& found);

}  // namespace zorvane::thermometer
