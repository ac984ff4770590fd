// The Linux port names and the latency timer's advice.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/translate.h"
#include "platform/posix/device_name.h"
#include "tools/cli/doctor_platform.h"
#include "tools/cli/latency_timer_posix.h"

namespace zorvane::cli {

std::string resolvePortName(const std::string& typed) {
    if (typed.empty() || typed.front() == '/' || platform::posix::devicePath(typed.c_str())) return typed;
    std::error_code error;
    if (typed.find('/') != std::string::npos) {
        const auto absolute = std::filesystem::absolute(typed, error);
        return error ? typed : absolute.lexically_normal().string();
    }
    const std::string device = "/dev/" + typed;
    struct stat st {};
    // stat fails (ENOENT) when /dev has no such entry; the name is then left for the link to refuse.
    return ::stat(device.c_str(), &st) == 0 ? device : typed;
}

std::optional<std::string> latencyTimerFile(const std::string& devicePath, const std::string& sysRoot) {
    // A link such as /dev/serial/by-id/... names the device it points to; sysfs knows that one's name.
    std::error_code error;
    const auto real = std::filesystem::canonical(devicePath, error);
    const std::string device = (error ? std::filesystem::path(devicePath) : real).filename().string();
    if (device.empty()) return std::nullopt;
    const std::string file = sysRoot + "/class/tty/" + device + "/device/latency_timer";
    return std::filesystem::is_regular_file(file, error) ? std::optional(file) : std::nullopt;
}

std::string latencyTimerHint(const std::string& name) {
    const std::string device = platform::posix::devicePath(name.c_str()).value_or(name);
    if (const auto file = latencyTimerFile(device, "/sys")) {
        std::string now;
        std::ifstream(*file) >> now;
        if (now.empty())
            return fill(tr("уменьшите таймер задержки {} до 1 мс: echo 1 | sudo tee {}"), {device, *file});
        return fill(tr("уменьшите таймер задержки {} до 1 мс: echo 1 | sudo tee {} (сейчас {} мс)"),
                    {device, *file, now});
    }
    return fill(
        tr("у {} нет таймера задержки в sysfs (нет файла latency_timer); если это USB-адаптер, уменьшите его "
           "таймер задержки до 1 мс средствами драйвера (setserial {} low_latency)"),
        {device, device});
}

}  // namespace zorvane::cli
