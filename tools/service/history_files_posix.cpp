#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tools/service/history_files.h"

namespace zorvane::service {
namespace {

constexpr mode_t kDirectoryMode = 0750;
constexpr mode_t kNotForOthers = 0027;

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat st {};
    // stat fails with ENOENT for a file deleted (or not yet made); any other failure is no file we can use.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

void makeHistoryDirectory(const std::string& file) {
    const std::filesystem::path dir = std::filesystem::path(file).parent_path();
    std::error_code ec;
    if (dir.empty() || std::filesystem::exists(dir, ec)) return;
    makeHistoryDirectory(dir.string());
    // mkdir fails with EEXIST when another made it meanwhile, with EACCES or EROFS where we may not: the
    // open that follows reports the latter.
    ::mkdir(dir.c_str(), kDirectoryMode);
}

void repairHistoryModes(const std::string& file) {
    struct stat main {};
    if (::stat(file.c_str(), &main) != 0 || main.st_uid != ::geteuid()) return;
    if (main.st_mode & kNotForOthers) ::chmod(file.c_str(), main.st_mode & 07777 & ~kNotForOthers);
    const mode_t mode = main.st_mode & 07777 & ~kNotForOthers;
    const bool writable = ::access(file.c_str(), W_OK) == 0;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string companion = file + suffix;
        struct stat st {};
        if (::stat(companion.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        const mode_t now = st.st_mode & 07777;
        const mode_t wanted =
            writable && ::access(companion.c_str(), W_OK) != 0 ? mode : now & ~kNotForOthers;
        if (wanted != now) ::chmod(companion.c_str(), wanted);
    }
}

}  // namespace zorvane::service
