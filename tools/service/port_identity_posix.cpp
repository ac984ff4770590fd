#include <sys/stat.h>

#include <filesystem>

#include "platform/posix/device_name.h"
#include "tools/service/port_identity.h"

namespace zorvane::service {

std::string portIdentity(const std::string& port) {
    // The link opens COMn as /dev/ttyS{n-1}; a name that is no device is compared as written.
    const std::string path = platform::posix::devicePath(port.c_str()).value_or(port);
    struct stat info {};
    // stat follows links; it fails while a USB adapter is unplugged, and the name is then all there is.
    if (::stat(path.c_str(), &info) == 0) {
        // Two device nodes of one major and minor number are one device.
        if (S_ISCHR(info.st_mode)) return "device " + std::to_string(info.st_rdev);
        return "file " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }
    return "name " + std::filesystem::path(path).lexically_normal().string();
}

}  // namespace zorvane::service
