#include <cerrno>
#include <cstring>

#include "tools/service/socket_error_text.h"

namespace zorvane::service {

std::string socketErrorText(int code) {
    return std::strerror(code);
}

bool connectionCutCode(int code) {
    return code == ECONNRESET || code == EPIPE;
}

}  // namespace zorvane::service
