// Paths as the service holds them, UTF-8 text (the configuration's, the command line's), and as
// std::filesystem takes them: from UTF-8 on every system, where a narrow path on Windows would be read in
// the ANSI code page and a folder named in Cyrillic would not be found.
#pragma once

#include <filesystem>
#include <string>

namespace zorvane::service {

inline std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string textOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// "/var/lib/zorvane/history.sqlite"; on Windows "C:\ProgramData\Zorvane\history.sqlite" or
// "\\server\share\history.sqlite" ("\history.sqlite" and "C:history.sqlite" depend on the current drive
// or its directory, and are not).
inline bool isAbsolutePath(const std::string& utf8) {
    return pathOf(utf8).is_absolute();
}

}  // namespace zorvane::service
