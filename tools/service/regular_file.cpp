#include "tools/service/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/translate.h"
#include "tools/service/os_error_text.h"

namespace zorvane::service {

std::string fileKindText(mode_t mode) {
    if (S_ISDIR(mode)) return tr("каталог");
    if (S_ISFIFO(mode)) return tr("FIFO (именованный канал)");
    if (S_ISCHR(mode)) return tr("символьное устройство");
    if (S_ISBLK(mode)) return tr("блочное устройство");
    if (S_ISSOCK(mode)) return tr("сокет");
    return tr("не обычный файл");
}

std::optional<std::string> whyNotReadable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fileErrorText(errno);
    if (!S_ISREG(info.st_mode)) return fill(tr("{}, а не обычный файл"), {fileKindText(info.st_mode)});
    // access answers for the real user: the one --check runs the service's checks as.
    if (::access(path.c_str(), R_OK) != 0) return fileErrorText(errno);
    return std::nullopt;
}

std::variant<RegularFile, FileFault> RegularFile::open(const std::string& path) {
    // stat first: opening a FIFO waits for a writer, and opening a device may act on it (a serial port
    // raises its DTR line).
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return FileFault{FileFault::Kind::open, fileErrorText(errno)};
    if (!S_ISREG(before.st_mode)) return FileFault{FileFault::Kind::notRegular, fileKindText(before.st_mode)};
    // O_NONBLOCK: should the name be swapped for a FIFO between the stat and the open, the open still
    // returns at once, and the fstat below refuses what it opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FileFault{FileFault::Kind::open, fileErrorText(errno)};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return FileFault{FileFault::Kind::open, fileErrorText(error)};
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return FileFault{FileFault::Kind::notRegular, fileKindText(info.st_mode)};
    }
    return RegularFile(fd, info);
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), info_(other.info_) {
    other.fd_ = -1;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::variant<std::string, FileFault> RegularFile::readAll(std::size_t limit) {
    std::string text;
    text.resize(std::min(static_cast<std::size_t>(std::max<off_t>(info_.st_size, 0)), limit) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (used > limit) return FileFault{FileFault::Kind::tooLarge, {}};
            text.resize(std::min(2 * used, limit + 1));
        }
        const ssize_t n = ::read(fd_, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileFault{FileFault::Kind::read, fileErrorText(errno)};
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    text.resize(used);
    return text;
}

}  // namespace zorvane::service
