// The names Windows takes for a device in any folder and with any extension: CON, PRN, AUX, NUL, COM1..9
// and LPT1..9 (CONIN$ and CONOUT$ too), in any case. Opening "page\COM1.js" or "C:\secret\nul.txt" there
// opens the serial port or the null device, not a file.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace zorvane::service {

inline bool isWindowsDeviceName(std::string_view fileName) {
    std::string stem(fileName.substr(0, fileName.find('.')));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == ':')) stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$")
        return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

}  // namespace zorvane::service
