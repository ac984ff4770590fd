// Why a file of the service's could not be opened, read, written or run, in Russian: the causes a person
// can act on by name, any other by its number, so no C library English reaches the log.
#pragma once

#include <string>

namespace zorvane::service {

enum class FileUse { read, write, run };

// "нет такого файла", "нет прав на запись", "символические ссылки образуют петлю", ...; `use` words the
// missing permission.
std::string fileErrorText(int error, FileUse use = FileUse::read);

}  // namespace zorvane::service
