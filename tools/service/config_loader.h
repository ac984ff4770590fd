// Reads zorvaned's TOML configuration. Every key is checked: an unknown key, a wrong type or a value out of
// its range is refused with the file, the line and the key's full name, so a typo never goes unnoticed.
#pragma once

#include <string>
#include <variant>

#include "tools/service/service_config.h"

namespace zorvane::service {

struct ConfigError {
    std::string file;
    int line = 0;         // 0 when the file as a whole is at fault
    std::string key;      // "adapter[2].period", "sensor.28FF4A1B2C3D003B.high"; empty for syntax
    std::string message;  // Russian, for people

    // "FILE:LINE: KEY: MESSAGE", one line.
    std::string text() const;
};

std::variant<ServiceConfig, ConfigError> loadConfig(const std::string& file);
// The same from text already read (the tests' tables of cases); `file` names it in errors.
std::variant<ServiceConfig, ConfigError> parseConfig(const std::string& text, const std::string& file);

}  // namespace zorvane::service
