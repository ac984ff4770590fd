// What every command of zorvane-cli is given: where its rows and its messages go, how rows look, how often
// a failed read is tried again, the wall time the rows are stamped with, and whether to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "thermometer/reader.h"
#include "tools/cli/line_sink.h"
#include "tools/cli/progress_line.h"
#include "tools/cli/row_format.h"

namespace zorvane::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a device failed or the port could not be used
inline constexpr int kExitUsage = 2;

struct CommandContext {
    LineSink& out;
    LineSink& err;
    RowStyle style;
    int retries = 3;
    // The wall time (ms since 1970) at the monotonic instant `monoStartUs`: readings are stamped
    // wallStart + elapsed, so their times follow the same clock as the log's rounds.
    std::int64_t wallStartMs = 0;
    std::uint64_t monoStartUs = 0;
    std::function<bool()> stopRequested = [] { return false; };

    std::int64_t nowMs() const;
    // What the thermometer layer reads with: these retries, this clock, this stop request.
    thermometer::ReaderOptions readerOptions() const;
    void message(const std::string& line) const;
    // The step a slow command is at, on the progress line (a terminal's standard error only); a message or
    // a line of output wipes it first.
    ProgressLine* progress = nullptr;
    void showProgress(const std::string& text) const;
    // Writes one line of the command's output. The first line that cannot be written (a closed output, a
    // full disk) is said on the messages; outputLost then stays true and the command fails.
    bool print(const std::string& line) const;
    mutable bool outputLost = false;
};

// "Порт NAME: " with the link's text for a port that did not open and the cause the system gives.
std::string portOpenFailureText(const std::string& name);

// The port a command works on, open for the link under a fresh identifier and closed at the end.
class OpenPort {
  public:
    // Says why on the context's messages when the port does not open.
    OpenPort(const CommandContext& context, const std::string& name);
    ~OpenPort();
    OpenPort(const OpenPort&) = delete;
    OpenPort& operator=(const OpenPort&) = delete;
    bool isOpen() const { return id_ != 0; }
    std::int32_t id() const { return id_; }

  private:
    std::int32_t id_ = 0;
};

}  // namespace zorvane::cli
