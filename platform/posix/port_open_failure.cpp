#include "platform/port_open_failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/device_name.h"

namespace zorvane::platform {

std::string portOpenFailureCause(const std::string& name) {
    const auto path = platform::posix::devicePath(name.c_str());
    if (!path)
        return "имя порта не распознано: укажите COM1..COM256 или путь к устройству, например /dev/ttyUSB0";
    // open reports why in errno; O_NONBLOCK keeps it from waiting for a modem's carrier.
    const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) {
        // A file or some other device opens too; the link refuses it because it is no terminal.
        const bool terminal = ::isatty(fd) == 1;
        ::close(fd);
        if (!terminal)
            return *path + " — не последовательный порт: укажите порт адаптера, например /dev/ttyUSB0";
        return "устройство " + *path + " открывается, но занято другой программой: закройте её и повторите";
    }
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "устройства " + *path +
                   " нет: проверьте, что адаптер подключён, и имя порта (ls /dev/ttyUSB*)";
        case EACCES:
        case EPERM:
            return "нет прав на " + *path +
                   ": добавьте пользователя в группу dialout (sudo usermod -aG dialout $USER) и войдите "
                   "заново";
        case EBUSY:
            return "устройство " + *path + " занято другой программой: закройте её и повторите";
        default:
            return "устройство " + *path + " не открывается (код ошибки " + std::to_string(error) + ")";
    }
}

}  // namespace zorvane::platform
