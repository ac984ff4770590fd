// The one line of progress a slow command keeps on a terminal's standard error: which step it is at and
// what it found so far, rewritten in place ("\r") and wiped before anything else is written. Silent when
// standard error is not a terminal, so a log or a pipe never gets it.
#pragma once

#include <cstddef>
#include <string>

#include "tools/cli/line_sink.h"

namespace zorvane::cli {

class ProgressLine {
  public:
    // `terminal` is standard error when it is a terminal, else null.
    explicit ProgressLine(LineSink* terminal) : terminal_(terminal) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() { clear(); }

    void show(const std::string& text);
    // Wipes the line, leaving the cursor at its start.
    void clear();

  private:
    LineSink* terminal_;
    std::size_t shown_ = 0;  // characters on the line now
};

}  // namespace zorvane::cli
