#include "platform/port_open_failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/translate.h"
#include "platform/posix/device_name.h"

namespace zorvane::platform {

std::string portOpenFailureCause(const std::string& name) {
    const auto path = platform::posix::devicePath(name.c_str());
    if (!path)
        return tr(
            "имя порта не распознано: укажите COM1..COM256 или путь к устройству, например /dev/ttyUSB0");
    // open reports why in errno; O_NONBLOCK keeps it from waiting for a modem's carrier.
    const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) {
        // A file or some other device opens too; the link refuses it because it is no terminal.
        const bool terminal = ::isatty(fd) == 1;
        ::close(fd);
        if (!terminal)
            return fill(tr("{} — не последовательный порт: укажите порт адаптера, например /dev/ttyUSB0"),
                        {*path});
        return fill(tr("устройство {} открывается, но занято другой программой: закройте её и повторите"),
                    {*path});
    }
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return fill(
                tr("устройства {} нет: проверьте, что адаптер подключён, и имя порта (ls /dev/ttyUSB*)"),
                {*path});
        case EACCES:
        case EPERM:
            return fill(tr("нет прав на {}: добавьте пользователя в группу dialout (sudo usermod -aG dialout "
                           "$USER) и войдите заново"),
                        {*path});
        case EBUSY:
            return fill(tr("устройство {} занято другой программой: закройте её и повторите"), {*path});
        default:
            return fill(tr("устройство {} не открывается (код ошибки {})"), {*path, std::to_string(error)});
    }
}

}  // namespace zorvane::platform
