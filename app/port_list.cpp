// Which names the list offers and in what order.
#include "app/port_list.h"

#include <algorithm>
#include <cstddef>

#include "app/layout.h"

namespace zorvane::app {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A port number: digits only, at least one, no leading zero, short enough to be a real one.
bool isPortNumber(std::string_view digits) {
    return !digits.empty() && digits.size() <= 3 && digits.front() != '0' &&
           std::all_of(digits.begin(), digits.end(), isDigit);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The run of digits starting at `at`, its leading zeros dropped.
std::string_view digitRun(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && isDigit(text[end])) ++end;
    while (at + 1 < end && text[at] == '0') ++at;
    return text.substr(at, end - at);
}

}  // namespace

bool isListedPortName(std::string_view name) {
    if (startsWith(name, "COM")) return isPortNumber(name.substr(3));
    if (!startsWith(name, "/")) return false;
    const std::string_view base = name.substr(name.rfind('/') + 1);
    for (const std::string_view prefix : {"ttyUSB", "ttyACM"}) {
        if (startsWith(base, prefix)) {
            const std::string_view number = base.substr(prefix.size());
            // ttyUSB0 is the first adapter: here a lone 0 is a port number.
            return number == "0" || isPortNumber(number);
        }
    }
    return false;
}

bool naturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::string_view x = digitRun(a, i);
            const std::string_view y = digitRun(b, j);
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            while (i < a.size() && isDigit(a[i])) ++i;
            while (j < b.size() && isDigit(b[j])) ++j;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    if ((i < a.size()) != (j < b.size())) return j < b.size();
    return a < b;  // equal by value ("COM07" and "COM7"): any fixed order will do
}

std::vector<std::string> portList(const std::vector<std::string>& found,
                                  const std::vector<std::string>& arguments, const std::string& kept) {
    std::vector<std::string> entries(kPortNames.begin(), kPortNames.end());

    std::vector<std::string> present;
    for (const std::string& name : found) {
        if (isListedPortName(name)) present.push_back(name);
    }
    if (!kept.empty()) present.push_back(kept);
    std::sort(present.begin(), present.end(),
              [](const std::string& a, const std::string& b) { return naturalLess(a, b); });
    for (const std::string& name : present) {
        if (!contains(entries, name) && !contains(arguments, name)) entries.push_back(name);
    }

    for (const std::string& name : arguments) {
        if (!name.empty() && !contains(entries, name)) entries.push_back(name);
    }
    return entries;
}

}  // namespace zorvane::app
