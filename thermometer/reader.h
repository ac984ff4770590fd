// A round of readings of several thermometers on one port: one Convert T for the whole bus, the
// conversion wait, then one addressed read per device. A read that is no reading is tried again within
// the retries; the power-on value and a count out of range ask for a new conversion first. The bus is
// asked how it is powered (whether the wait can be polled) when a device joins or comes back, not in
// every round (power_modes.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "thermometer/power_modes.h"
#include "thermometer/reading.h"

namespace zorvane::thermometer {

struct ReaderOptions {
    int retries = 3;                             // further tries of a read that is no reading
    std::function<std::int64_t()> wallClockMs;   // stamps each reading (ms since 1970); none: 0
    std::function<bool()> stopRequested;         // polled during the conversion wait
    std::function<void(const Reading&)> onRead;  // each device's reading as soon as it is final, before
                                                 // the round's end; in the order the reads end
};

class ThermometerReader {
  public:
    ThermometerReader(std::int32_t id, ReaderOptions options) : id_(id), options_(std::move(options)) {}

    // Reads every ROM in `roms`, in that order, one reading each; a ROM of another family gets the
    // failure notThermometer without touching the bus. A ROM in `unconfirmed` (named, but not known to be on
    // this bus) whose read finds nobody there is not tried again.
    std::vector<Reading> readRound(const std::vector<Rom>& roms, const std::set<Rom>& unconfirmed = {});
    // One addressed read of `rom` with no conversion of its own and no retry: whether a device named
    // elsewhere is on this bus, after a round's conversion. Not handed to `onRead`.
    Reading readOnce(const Rom& rom);
    // A search of the bus found `roms` on it: the bus is asked now how it is powered, so the rounds after
    // it need not ask.
    void searched(const std::vector<Rom>& roms);

    // The port to read from now on (the same adapter opened again); what was learnt of the devices stays.
    void setPort(std::int32_t id) { id_ = id; }
    // The last round ended early on a stop request; its readings are not to be used.
    bool stopped() const { return stopped_; }
    // What the device's configuration byte said last, if it was ever read with a good CRC.
    std::optional<int> resolution(const Rom& rom) const;
    // The longest wait for a conversion of `roms`: the bound at the highest resolution among them (12 bits
    // for a device not read yet).
    std::uint32_t conversionBoundUs(const std::vector<Rom>& roms) const;

  private:
    struct Pending {
        std::size_t index;
        int attempts = 0;
        bool needsConversion = false;
    };
    enum class Outcome { read, readAgain, convertAgain };

    Outcome readDevice(Reading& result);
    void askPower();
    bool convertAndWait(const std::vector<Rom>& roms, Reading& failed);
    void learnResolutions(const std::vector<Rom>& roms);
    std::int64_t now() const { return options_.wallClockMs ? options_.wallClockMs() : 0; }

    std::int32_t id_;
    ReaderOptions options_;
    bool stopped_ = false;
    std::map<Rom, int> resolutions_;
    PowerModes power_;
};

}  // namespace zorvane::thermometer
