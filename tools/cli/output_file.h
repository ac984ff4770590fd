// The file `log --output` appends to. A new or empty file gets the header first; a file whose first
// line is not the header of this log (another format, another unit) is refused rather than mixed. A last
// line without its line end (a full disk, a crash) is no record: it is cut off before the first new row.
#pragma once

#include <memory>
#include <string>

#include "tools/cli/line_sink.h"

namespace zorvane::cli {

struct OutputOpen {
    std::unique_ptr<LineSink> sink;  // null on failure
    std::string error;               // one line naming the problem
    std::string notice;              // one line saying what was cut off, or empty
};

// `header` is the format's header line with its line end, or empty for a format without one (JSON Lines,
// whose existing file must then start with an object). Without `create` a file that does not exist is
// left so: no sink and no error.
OutputOpen openOutput(const std::string& path, const std::string& header, bool create = true);

}  // namespace zorvane::cli
