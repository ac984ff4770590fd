// The history file as the file system sees it: which file a path names (device and inode, to notice one
// deleted or replaced under the service), its directory made when missing, and its modes: readable by the
// service's user and group only, and a -wal or -shm left read-only (SQLite gives them the file's mode when
// it makes them) made writable again once the file itself is. Linux: history_files_posix.cpp; Windows
// (history_files_win32.cpp): the volume and file index, and no modes, the file taking its directory's
// permissions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zorvane::service {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// None when nothing is at `path`.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// Makes the missing directories above `file` (0750); a failure is left for the open to report.
void makeHistoryDirectory(const std::string& file);

// For `file` and its -wal and -shm: the bits for others and the group's write bit cleared, and a -wal or
// -shm that cannot be written while the file can given the file's mode. Only files of this user are
// changed; failures are left for the open to report.
void repairHistoryModes(const std::string& file);

}  // namespace zorvane::service
