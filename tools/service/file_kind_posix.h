// What a stat mode names when it is no regular file, in the log's words.
#pragma once

#include <sys/types.h>

#include <string>

namespace zorvane::service {

// "каталог", "FIFO (именованный канал)", "символьное устройство", ...
std::string fileKindText(mode_t mode);

}  // namespace zorvane::service
