// What `zorvane-sim --help` prints: every option and every control command.
#pragma once

namespace zorvane::simtool {

const char* helpText();

}  // namespace zorvane::simtool
