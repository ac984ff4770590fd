// The SHA-256 of a file's bytes as 64 lower-case hexadecimal digits, as sha256sum(1) prints it: which
// version of the configuration is in force, compared with the file on disk by a person or a script.
#pragma once

#include <string>
#include <string_view>

namespace zorvane::service {

std::string sha256Hex(std::string_view bytes);

}  // namespace zorvane::service
