// Where a program of these sources finds the files it reads at run time (zorvaned's page, the message
// catalogs): the installed copy, or the build tree's own when the program runs from the tree it was made in.
#pragma once

#include <string>

namespace zorvane::tools {

// Whether `executable` lies inside `buildDir` (both absolute paths; neither is touched on disk).
bool insideTree(const std::string& executable, const std::string& buildDir);

// `inTree` when the running program lives in the build tree it was made in, else `installed`.
std::string dataDir(const std::string& inTree, const std::string& installed);

// The running program's own path, empty when the system does not say.
std::string runningExecutable();

}  // namespace zorvane::tools
