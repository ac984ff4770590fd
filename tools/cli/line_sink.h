// Where rows go: each call hands over one whole line, which is written at once (one write to the file or
// the console), so a reader or a crash never sees half a row.
#pragma once

#include <string>

namespace zorvane::cli {

class LineSink {
  public:
    virtual ~LineSink() = default;
    // False when the line could not be written (a full disk, a closed pipe).
    virtual bool write(const std::string& line) = 0;
};

// A text collected in memory.
class StringSink : public LineSink {
  public:
    bool write(const std::string& line) override {
        text += line;
        return true;
    }
    std::string text;
};

}  // namespace zorvane::cli
