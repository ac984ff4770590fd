// Why a file of the service's could not be opened, read, written or run on Windows, from the Win32 error
// (GetLastError), in the words fileErrorText() gives the same cause on Linux.
#pragma once

#include <string>

#include "tools/service/os_error_text.h"

namespace zorvane::service {

std::string win32FileErrorText(unsigned long error, FileUse use = FileUse::read);

}  // namespace zorvane::service
