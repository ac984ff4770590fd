// The lines of a program's output, without their line ends ("\r" of a CRLF stays), for the tests that run
// the programs.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace zorvane::testing {

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace zorvane::testing
