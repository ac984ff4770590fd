// Where zorvaned.exe finds its page on Windows: in the folder "page" beside the program, in the zip as in
// the build tree, where tools/service puts the page and the chart library together.
#pragma once

#include <string>

namespace zorvane::service {

// The running program, and the folder it is in.
std::string programPath();
std::string programDirectory();
std::string defaultPageDir();
// chart.js in `pageDir`.
std::string defaultChartJs(const std::string& pageDir);

}  // namespace zorvane::service
