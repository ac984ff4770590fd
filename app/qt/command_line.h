// What the Linux program's arguments ask for: the usage, the version, or the window with extra device
// paths in its port list. Paths are made absolute against the working directory the program started in,
// as the link opens only absolute paths and the "COMn" names.
#pragma once

#include <string>
#include <vector>

namespace zorvane::app {

struct CommandLine {
    enum class Action { run, usage, version, badArgument };
    Action action = Action::run;
    std::vector<std::string> devicePaths;  // for run: in the order given
    std::string badArgument;               // for badArgument: the first argument not understood
};

// `arguments` without the program's name. The usage and the version win over anything else given.
CommandLine parseCommandLine(const std::vector<std::string>& arguments, const std::string& workingDirectory);

// The usage text (UTF-8, Russian), ending in a newline.
std::string usageText();
// The version line, ending in a newline.
std::string versionText();

}  // namespace zorvane::app
