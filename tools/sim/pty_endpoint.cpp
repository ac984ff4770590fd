// Opening the pseudo-terminal and reading the client's line speed.
#include "tools/sim/pty_endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zorvane::simtool {
namespace {

std::string failed(const char* call) {
    return std::string(call) + ": " + std::strerror(errno);
}

std::uint32_t baudOf(speed_t code) {
    struct Rate {
        speed_t code;
        std::uint32_t baud;
    };
    static constexpr Rate rates[] = {
        {B1200, 1200},     {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},
        {B38400, 38400},   {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
        {B921600, 921600}, {B1000000, 1000000}, {B2000000, 2000000}, {B4000000, 4000000},
    };
    for (const auto& r : rates)
        if (r.code == code) return r.baud;
    return 0;
}

// Raw: every byte passes as it is, no echo by the line discipline, no signals from ^C.
bool makeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

PtyEndpoint::~PtyEndpoint() {
    hangUp();
}

std::string PtyEndpoint::open() {
    // posix_openpt, grantpt and unlockpt fail (-1, errno) when the system is out of ptys or /dev/pts
    // is not mounted.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return failed("posix_openpt");
    if (grantpt(master_) != 0) return failed("grantpt");
    if (unlockpt(master_) != 0) return failed("unlockpt");
    char name[256] = {};
    if (ptsname_r(master_, name, sizeof name) != 0) return failed("ptsname_r");
    slavePath_ = name;
    // Holding the slave open keeps the master from reading as hung up while no client is attached.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) return failed("open slave");
    if (!makeRaw(slave_)) return failed("tcsetattr slave");
    if (!makeRaw(master_)) return failed("tcsetattr master");
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) return failed("fcntl master");
    return {};
}

std::string PtyEndpoint::publish(const std::string& path) {
    struct stat st {};
    // lstat fails with ENOENT when nothing is there yet, which is the usual case.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return "--link " + path + ": exists and is not a symlink";
        // Only a stale link is replaced: one whose target has gone (a simulator that ended without
        // cleaning up). A link to something that exists is someone's, perhaps another simulator's.
        struct stat target {};
        if (stat(path.c_str(), &target) == 0)
            return "--link " + path + ": in use (a symlink to something that exists)";
        if (unlink(path.c_str()) != 0) return "--link " + path + ": " + failed("unlink");
    }
    if (symlink(slavePath_.c_str(), path.c_str()) != 0) return "--link " + path + ": " + failed("symlink");
    link_ = path;
    return {};
}

std::uint32_t PtyEndpoint::baud() const {
    termios t{};
    // tcgetattr on the slave sees the settings the client made through its own descriptor.
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) return 0;
    return baudOf(cfgetospeed(&t));
}

void PtyEndpoint::hangUp() {
    if (link_) {
        // Only our own link goes; someone may have pointed the name elsewhere meanwhile.
        char target[256] = {};
        const ssize_t n = readlink(link_->c_str(), target, sizeof target - 1);
        if (n > 0 && slavePath_ == std::string(target, static_cast<std::size_t>(n)))
            (void)unlink(link_->c_str());
        link_.reset();
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
}

}  // namespace zorvane::simtool
