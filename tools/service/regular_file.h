// A file the service reads whole before it starts (its configuration, the MQTT password): a regular file
// only, found out before it is opened, so a FIFO is never waited on and a device never opened; then read up
// to a limit, so /dev/zero or a file of gigabytes never grows the service.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace zorvane::service {

struct FileFault {
    enum class Kind {
        open,        // it cannot be opened: `reason` says why (no such file, a loop, no permission)
        notRegular,  // a directory, a FIFO, a device or a socket: `reason` names which
        tooLarge,    // more than the limit
        read,        // opened, but a read failed
    } kind;
    std::string reason;  // Russian, without the file's name
};

// An open regular file. Symbolic links are followed: what is checked is the file reached.
class RegularFile {
  public:
    static std::variant<RegularFile, FileFault> open(const std::string& path);
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    ~RegularFile();

    // Of the file opened: its owner and mode.
    const struct stat& info() const { return info_; }
    // The whole file, or tooLarge once more than `limit` bytes were read (the size stat gives is not
    // believed: a file under /proc says 0, and a file may grow while it is read).
    std::variant<std::string, FileFault> readAll(std::size_t limit);

  private:
    RegularFile(int fd, const struct stat& info) : fd_(fd), info_(info) {}
    int fd_ = -1;
    struct stat info_ {};
};

// Why the file at `path` could not be read by this process (no such file, no permission, not a regular
// file), or none; it is not opened.
std::optional<std::string> whyNotReadable(const std::string& path);

// "каталог", "FIFO (именованный канал)", "символьное устройство", ... for a mode that is no regular file.
std::string fileKindText(mode_t mode);

}  // namespace zorvane::service
