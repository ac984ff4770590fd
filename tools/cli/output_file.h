// The file `log --output` appends to. A new or empty file gets the header first; a file whose first
// line is not the header of this log (another format, another unit) is refused rather than mixed.
#pragma once

#include <memory>
#include <string>

#include "tools/cli/line_sink.h"

namespace zorvane::cli {

struct OutputOpen {
    std::unique_ptr<FileSink> sink;  // null on failure
    std::string error;               // one line naming the problem
};

// `header` is the format's header line with its line end, or empty for a format without one (JSON Lines,
// whose existing file must then start with an object).
OutputOpen openOutput(const std::string& path, const std::string& header);

}  // namespace zorvane::cli
