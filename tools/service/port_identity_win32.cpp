// Windows names a port COMn in any case, and the link opens "\\.\COMn" for it: the device namespace's
// prefix taken off and the name upper-cased, the two forms are one port.
#include <cctype>

#include "tools/service/port_identity.h"

namespace zorvane::service {

std::string portIdentity(const std::string& port) {
    std::string name = port.starts_with("\\\\.\\") ? port.substr(4) : port;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "name " + name;
}

}  // namespace zorvane::service
