// The file a log is appended to, as the OS gives it: a regular file only, opened without ever waiting (a
// FIFO or a device is refused, never opened for writing), read and cut at its end, and each row written
// with one call, so a full disk leaves no half row behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/translate.h"

namespace zorvane::cli {

// The refusal of a path that is no regular file, the same on every system.
inline std::string notRegularFileText(const std::string& path) {
    return fill(tr("файл {} — не обычный файл: журнал пишется только в обычный файл"), {path});
}

class AppendFile {
  public:
    // Opens `path`, creating it when it does not exist and `create` is set; null with `error` set (one line
    // naming the path) when it cannot be opened or is not a regular file, null with `error` empty when it
    // does not exist and is not to be created.
    static std::unique_ptr<AppendFile> open(const std::string& path, bool create, std::string& error);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    std::uint64_t size() const { return size_; }
    // Up to `count` bytes from `offset`; fewer at the end of the file.
    std::string readAt(std::uint64_t offset, std::size_t count) const;
    // Cuts the file to its first `newSize` bytes.
    bool cutTo(std::uint64_t newSize);
    // Appends `bytes` with one write. A write cut short (a full disk) is undone, so the file ends where
    // it ended before; false then.
    bool append(const std::string& bytes);

  private:
    struct Handle;
    AppendFile(std::unique_ptr<Handle> handle, std::uint64_t size);
    std::unique_ptr<Handle> handle_;
    std::uint64_t size_;
};

}  // namespace zorvane::cli
