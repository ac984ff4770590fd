// Where zorvaned finds its page when no --page-dir is given: the installed copy, or the source tree's
// when the program runs from the build tree it was made in.
#pragma once

#include <string>

namespace zorvane::service {

// `executable` is the running program's path; `buildDir` the tree it was built in, `sourcePageDir` the
// page in its sources and `installedPageDir` where an installation puts the page.
std::string defaultPageDir(const std::string& executable, const std::string& buildDir,
                           const std::string& sourcePageDir, const std::string& installedPageDir);

// The running program's own path, empty when the system does not say.
std::string runningExecutable();

}  // namespace zorvane::service
