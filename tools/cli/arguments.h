// The command line of zorvane-cli, read with CLI11 into plain values; a usage error is one line naming
// the problem.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/cli/row_format.h"

namespace zorvane::cli {

enum class Command { none, list, read, log, config, alarms, doctor };

struct Arguments {
    Command command = Command::none;
    std::string port;
    std::vector<Rom> roms;
    RowStyle style;
    int retries = 3;
    LogOptions log;
    thermometer::SettingsChange settings;  // config: what to change (nothing: show)
    bool help = false;                     // with `command` set: that command's usage
    bool version = false;
    std::string error;  // a usage error; empty when the line is sound
};

Arguments parseArguments(int argc, const char* const* argv);

// The usage of `command`, or of the whole program for Command::none.
std::string helpText(Command command = Command::none);

}  // namespace zorvane::cli
