#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/translate.h"
#include "tools/service/file_kind_posix.h"
#include "tools/service/os_error_text.h"
#include "tools/service/regular_file.h"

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
    return RegularFile(fd, path);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
    other.handle_ = -1;
}

RegularFile::~RegularFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

OthersAccess RegularFile::othersAccess() const {
    struct stat info {};
    // fstat of an open descriptor fails only for a bad one.
    (void)::fstat(static_cast<int>(handle_), &info);
    const mode_t mode = info.st_mode;
    char rights[32];
    std::snprintf(rights, sizeof rights, "права %04o", static_cast<unsigned>(mode & 07777));
    return {(mode & (S_IRGRP | S_IROTH)) != 0, (mode & (S_IWGRP | S_IWOTH)) != 0, rights,
            "chmod 600 " + path_};
}

std::variant<std::size_t, std::string> RegularFile::readSome(char* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), into, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fileErrorText(errno);
    }
}

std::size_t RegularFile::sizeHint() const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) return 0;
    return static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
}

}  // namespace zorvane::service
