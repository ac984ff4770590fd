// The program's standard output and error as line sinks. On Windows a console is written in UTF-16, so the
// Cyrillic shows whatever the console's code page; a redirected stream gets the UTF-8 bytes as they are.
#pragma once

#include "tools/cli/line_sink.h"

namespace zorvane::cli {

class ConsoleSink : public LineSink {
  public:
    enum class Stream { out, err };
    explicit ConsoleSink(Stream stream) : stream_(stream) {}
    bool write(const std::string& line) override;
    // True when the stream is a terminal (a console), not a file or a pipe.
    bool isTerminal() const;

  private:
    Stream stream_;
};

}  // namespace zorvane::cli
