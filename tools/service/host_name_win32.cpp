#include <windows.h>

#include "platform/win32/wide_text.h"
#include "tools/service/mqtt_config.h"

namespace zorvane::service {

// The machine's DNS host name as its owner set it ("DESKTOP-4F2K9Q1"), not the NetBIOS name's capitals.
std::string machineHostName() {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "localhost";
    return platform::win32::narrow(std::wstring_view(name, size));
}

}  // namespace zorvane::service
