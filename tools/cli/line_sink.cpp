#include "tools/cli/line_sink.h"

namespace zorvane::cli {

namespace {

// Far longer than any row, so the stdio buffer never splits one.
constexpr std::size_t kBufferBytes = 1 << 16;

}  // namespace

FileSink::FileSink(std::FILE* file) : file_(file) {
    if (file_) std::setvbuf(file_, nullptr, _IOFBF, kBufferBytes);
}

FileSink::~FileSink() {
    if (file_) std::fclose(file_);
}

bool FileSink::write(const std::string& line) {
    if (!file_) return false;
    return std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0;
}

}  // namespace zorvane::cli
