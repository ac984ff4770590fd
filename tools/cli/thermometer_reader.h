// A round of readings of several thermometers: one Convert T for the whole bus, a wait for its end (polled
// where the devices can signal it, the full bound on a parasite-powered bus), then one addressed read per
// device. A read that is not a reading is tried again within the retries; the power-on value asks for a
// new conversion first.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tools/cli/reading.h"

namespace zorvane::cli {

class ThermometerReader {
  public:
    ThermometerReader(std::int32_t id, int retries) : id_(id), retries_(retries) {}

    // Reads every ROM in `roms`, in that order; a ROM of another family gets an error row.
    std::vector<Reading> readRound(const std::vector<Rom>& roms);

    // The longest wait for a conversion: 1.5 times the datasheet's time at the highest resolution among
    // `roms` (12 bits for a device not read yet).
    std::uint32_t conversionBoundUs(const std::vector<Rom>& roms) const;

  private:
    struct Pending {
        std::size_t index;
        int attempts = 0;
        bool needsConversion = false;
    };
    enum class Outcome { read, readAgain, convertAgain };
    // One addressed read of the device `result` names, into `result`.
    Outcome readDevice(Reading& result);
    bool convertAndWait(const std::vector<Rom>& roms, std::string& error);
    bool parasiteOnBus();

    std::int32_t id_;
    int retries_;
    std::map<Rom, int> resolutions_;  // what each device's configuration byte said last
};

}  // namespace zorvane::cli
