// %ProgramData% is the folder for a service's data on every Windows since Vista (C:\ProgramData), its
// place asked of the shell rather than taken from the environment, which the service's account may lack.
#include <shlobj.h>
#include <windows.h>

#include "platform/win32/wide_text.h"
#include "tools/service/service_paths.h"

namespace zorvane::service {

std::string defaultStateDirectory() {
    PWSTR folder = nullptr;
    // SHGetKnownFolderPath fails only on a system without the folder; C:\ProgramData stands in.
    std::string path = "C:\\ProgramData";
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder) == S_OK)
        path = platform::win32::narrow(folder);
    CoTaskMemFree(folder);
    return path + "\\Zorvane";
}

std::string defaultConfigFile() {
    return defaultStateDirectory() + "\\zorvaned.toml";
}

std::string defaultHistoryPath() {
    return defaultStateDirectory() + "\\history.sqlite";
}

}  // namespace zorvane::service
