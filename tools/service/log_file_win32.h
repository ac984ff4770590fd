// The log of zorvaned as a Windows service, which has no console: zorvaned.log beside its configuration,
// one line per event with the local time and its offset from UTC in front. At 1 MiB it becomes
// zorvaned.log.1 (the one before is dropped) and a new file is begun, so the two never hold more than
// 2 MiB. A text file, rather than the event log: Notepad reads it while the service writes (it is shared
// for reading, writing and deleting), it keeps the Cyrillic as UTF-8, and it needs no message DLL
// registered for its lines to read as text.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace zorvane::service {

inline constexpr std::uint64_t kLogFileLimit = 1 << 20;

class LogFile {
  public:
    explicit LogFile(std::string path, std::uint64_t limit = kLogFileLimit);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // From any thread; a line that cannot be written has nowhere else to go and is dropped.
    void write(const std::string& line);

  private:
    void open();

    const std::string path_;
    const std::uint64_t limit_;
    std::mutex mutex_;
    void* handle_ = nullptr;  // the file's HANDLE; none while it could not be opened
    std::uint64_t size_ = 0;
};

// "2027-01-01 21:27:07.579 +03:00"
std::string localTimeText();

}  // namespace zorvane::service
