// Which thermometers a reading command reads: the ROMs the user gave, or every thermometer the search
// finds. Once seen, a device stays in the set, so one that stops answering gets error rows, not a gap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/cli/command_context.h"
#include "tools/cli/rom_text.h"

namespace zorvane::cli {

class DeviceSet {
  public:
    explicit DeviceSet(std::vector<Rom> given) : roms_(std::move(given)), searching_(roms_.empty()) {}

    // Searches the bus when no ROM was given, adding what is new; says on the context's messages what went
    // wrong. False when the set is still empty afterwards.
    bool refresh(const CommandContext& context, std::int32_t id);
    bool searching() const { return searching_; }
    const std::vector<Rom>& roms() const { return roms_; }

  private:
    std::vector<Rom> roms_;
    bool searching_;
};

}  // namespace zorvane::cli
