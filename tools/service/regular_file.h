// A file the service reads whole before it starts (its configuration, the MQTT password): a regular file
// only, found out before it is opened, so a FIFO is never waited on and a device never opened; then read up
// to a limit, so /dev/zero or a file of gigabytes never grows the service. Linux (regular_file_posix.cpp):
// stat, open and read; Windows (regular_file_win32.cpp): the Win32 device names refused by name,
// CreateFileW and the handle's type.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Who beside a file's owner may read it or change it, in the system's own terms.
struct OthersAccess {
    bool read = false;
    bool write = false;
    std::string rights;  // "права 0644"; on Windows the names the file's permissions give it to
    std::string remedy;  // how its owner takes it back: "chmod 600 PATH"
};

// An open regular file. Symbolic links are followed: what is checked is the file reached.
class RegularFile {
  public:
    static std::variant<RegularFile, FileFault> open(const std::string& path);
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    ~RegularFile();

    // Of the file opened: who beside its owner may read it or change it (on Linux its group and others; on
    // Windows any account its permissions grant it to but the owner, SYSTEM and the Administrators).
    OthersAccess othersAccess() const;
    // The whole file, or tooLarge once more than `limit` bytes were read (the size the system gives is not
    // believed: a file under /proc says 0, and a file may grow while it is read).
    std::variant<std::string, FileFault> readAll(std::size_t limit);

  private:
    RegularFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    // Up to `size` bytes: how many were read (0 at the end), or why none could be.
    std::variant<std::size_t, std::string> readSome(char* into, std::size_t size);
    // The size the system gives, as a first guess.
    std::size_t sizeHint() const;

    std::intptr_t handle_;  // the descriptor; on Windows the HANDLE; -1 once moved from
    std::string path_;
};

// Why the file at `path` could not be read by this process (no such file, no permission, not a regular
// file), or none; it is not opened.
std::optional<std::string> whyNotReadable(const std::string& path);

}  // namespace zorvane::service
