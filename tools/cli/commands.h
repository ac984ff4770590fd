// The four commands of zorvane-cli, each over the link on the port it is given, returning the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "thermometer/settings.h"
#include "tools/cli/command_context.h"
#include "tools/cli/rom_text.h"

namespace zorvane::cli {

// Every device on the bus, one row each: ROM, family, power supply and resolution.
int runList(const CommandContext& context, const std::string& port);

// One round of readings of `roms`, or of every thermometer on the bus when it is empty.
int runRead(const CommandContext& context, const std::string& port, const std::vector<Rom>& roms);

// `--output` names this for the command's own output, as if none were given.
inline constexpr const char* kStandardOutputName = "/dev/stdout";

struct LogOptions {
    std::uint64_t periodUs = 0;
    std::optional<std::uint64_t> count;  // rounds to take; none: until stopped
    std::optional<std::string> output;   // the file to append to; none: the command's output
};
// Rounds of readings on the schedule of `options` until the count is reached or a stop is requested.
int runLog(const CommandContext& context, const std::string& port, const std::vector<Rom>& roms,
           const LogOptions& options);

// The settings of the device `rom`: shown as they are, or changed (and with `persist` kept in EEPROM) as
// `change` asks, every write read back and checked.
int runConfig(const CommandContext& context, const std::string& port, const Rom& rom,
              const thermometer::SettingsChange& change);

// Converts on every device, then lists those in alarm with their temperature and limits.
int runAlarms(const CommandContext& context, const std::string& port);

// The checks of the adapter, the line and each device, step by step.
int runDoctor(const CommandContext& context, const std::string& port);

}  // namespace zorvane::cli
