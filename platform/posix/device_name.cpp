// Port names to device paths. The numbering is the Windows one, so "COM1" means the first port on both.
#include "platform/posix/device_name.h"

#include <cstring>

namespace zorvane::platform::posix {
namespace {

// The serial core numbers at most this many on-board ports.
constexpr int kMaxComNumber = 256;

// The decimal number after "COM": digits only, no sign, no leading zero, 1..kMaxComNumber.
std::optional<int> comNumber(const char* digits) {
    if (*digits == '\0' || *digits == '0') return std::nullopt;
    int n = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        n = n * 10 + (*p - '0');
        if (n > kMaxComNumber) return std::nullopt;
    }
    return n;
}

}  // namespace

std::optional<std::string> devicePath(const char* name) {
    if (name == nullptr || *name == '\0') return std::nullopt;
    if (name[0] == '/') return std::string(name);
    if (std::strncmp(name, "COM", 3) != 0) return std::nullopt;
    const auto n = comNumber(name + 3);
    if (!n) return std::nullopt;
    return "/dev/ttyS" + std::to_string(*n - 1);
}

}  // namespace zorvane::platform::posix
