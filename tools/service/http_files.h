// The page's files as the HTTP server hands them out: each read once and shared by every answer that
// sends it (read again when the file changes), so many clients asking for the chart library hold one copy
// of it, not one each.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zorvane::service {

struct ServedFile {
    std::shared_ptr<const std::string> bytes;  // none: no such regular file
    const char* contentType = "";
    bool unreadable = false;  // there, but it would not read
};

class PageFiles {
  public:
    ServedFile get(const std::filesystem::path& file);

  private:
    struct Cached {
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
        std::shared_ptr<const std::string> bytes;
    };
    std::mutex mutex_;
    std::map<std::filesystem::path, Cached> cache_;
};

}  // namespace zorvane::service
