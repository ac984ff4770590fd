// zorvaned's command line: --config FILE, --check or --test-alarm [ROM] [--user NAME], --page-dir DIR,
// --chart-js FILE, --help, --version.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "tools/service/service_paths.h"

namespace zorvane::service {

struct CommandLine {
    std::string configFile = defaultConfigFile();
    std::string pageDir;  // empty: the installed page
    std::string chartJs;  // empty: Debian's chart library
    bool check = false;
    bool testAlarm = false;
    std::optional<std::string> testRom;  // with --test-alarm: the sensor whose event it is
    std::optional<std::string> user;     // with --check or --test-alarm: the user to run as
    bool help = false;
    bool version = false;
};

// The options, or the Russian line that names the bad one.
std::variant<CommandLine, std::string> parseCommandLine(int argc, const char* const* argv);

// zorvaned --help: Linux's (help_text_posix.cpp), or Windows' with its commands and its files
// (help_text_win32.cpp).
std::string helpText();

}  // namespace zorvane::service
