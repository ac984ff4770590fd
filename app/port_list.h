// The port list's entries, built the same way by both windows: the four fixed COM names first, then the
// serial ports present on the machine in natural order, then the paths given on the command line. An
// entry's text is the name the link opens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvane::app {

// A name the list offers among what was found: "COM<n>" (n from 1, no leading zero), or a path whose last
// part is ttyUSB<n> or ttyACM<n>. Anything else a scan turns up is left out.
bool isListedPortName(std::string_view name);

// Natural order: runs of digits compare by their value, so COM5 < COM12 and ttyUSB2 < ttyUSB10.
bool naturalLess(std::string_view a, std::string_view b);

// The entries, each once: the fixed names; then the found names that are ports, together with `kept` (the
// chosen entry, listed even when it is no longer found), in natural order; then the non-empty `arguments`
// in their own order. A found name that is also an argument shows once, among the arguments, so an entry
// the user asked for neither moves nor leaves as its device comes and goes.
std::vector<std::string> portList(const std::vector<std::string>& found,
                                  const std::vector<std::string>& arguments, const std::string& kept = {});

}  // namespace zorvane::app
