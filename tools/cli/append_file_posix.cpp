// The log's file on POSIX: open with O_NONBLOCK, so a FIFO without a reader is never waited for, then
// fstat to keep regular files only; pread to look at it, write with O_APPEND, ftruncate to cut.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/translate.h"
#include "tools/cli/append_file.h"

namespace zorvane::cli {

namespace {

// The causes a person can act on, in words; any other by its number.
std::string openFailureText(int error) {
    switch (error) {
        case ENOENT:
            return tr("нет такого каталога");
        case EACCES:
        case EPERM:
            return tr("нет прав на запись");
        case EROFS:
            return tr("файловая система только для чтения");
        case ENOSPC:
        case EDQUOT:
            return tr("нет места на диске");
        default:
            return fill(tr("код ошибки {}"), {std::to_string(error)});
    }
}

}  // namespace

struct AppendFile::Handle {
    int fd = -1;
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle, std::uint64_t size)
    : handle_(std::move(handle)), size_(size) {}

AppendFile::~AppendFile() {
    ::close(handle_->fd);
}

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path, bool create, std::string& error) {
    // open reports why in errno: ENOENT for no such file, ENXIO for a FIFO nobody reads, EISDIR for a
    // directory.
    const int flags = O_RDWR | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0 && errno == ENOENT && !create) return nullptr;
    if (fd < 0) {
        error = errno == ENXIO || errno == EISDIR
                    ? notRegularFileText(path)
                    : fill(tr("не удалось открыть файл {} для записи: {}"), {path, openFailureText(errno)});
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = notRegularFileText(path);
        return nullptr;
    }
    return std::unique_ptr<AppendFile>(
        new AppendFile(std::make_unique<Handle>(Handle{fd}), static_cast<std::uint64_t>(st.st_size)));
}

std::string AppendFile::readAt(std::uint64_t offset, std::size_t count) const {
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        // pread gives 0 at the end of the file, -1 with errno on failure.
        const ssize_t n =
            ::pread(handle_->fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

bool AppendFile::cutTo(std::uint64_t newSize) {
    if (::ftruncate(handle_->fd, static_cast<off_t>(newSize)) != 0) return false;
    size_ = newSize;
    return true;
}

bool AppendFile::append(const std::string& bytes) {
    // One call: a row lands whole or, cut short by a full disk, is cut off again below.
    const ssize_t n = ::write(handle_->fd, bytes.data(), bytes.size());
    if (n == static_cast<ssize_t>(bytes.size())) {
        size_ += bytes.size();
        return true;
    }
    // What landed of a short write is the file's tail now, whoever else appended before it.
    struct stat st {};
    if (n > 0 && ::fstat(handle_->fd, &st) == 0 && st.st_size >= n)
        (void)cutTo(static_cast<std::uint64_t>(st.st_size - n));
    return false;
}

}  // namespace zorvane::cli
