// Lists the serial devices the user may pick: the fixed COM names first, then what is plugged in.
#include "app/qt/port_entries.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "app/layout.h"

namespace zorvane::app {
namespace {

struct UsbDevice {
    int kind;  // 0 for ttyUSB, 1 for ttyACM: USB adapters first
    unsigned long number;
    std::string path;
};

bool allDigits(const std::string& s) {
    // The length limit keeps the later std::stoul from overflowing: at most eight digits pass, so
    // 99999999 is the largest number. The empty check turns away a bare "ttyUSB", on which
    // std::stoul would throw.
    return !s.empty() && s.size() < 9 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// ttyUSB0 .. ttyUSB9, ttyUSB10 in numeric order, then the ttyACM devices likewise.
std::vector<UsbDevice> usbSerialDevices(const std::string& devDir) {
    std::vector<UsbDevice> found;
    std::error_code ec;
    // With the error code, a directory that cannot be read gives no devices instead of an
    // exception, and a failure midway keeps those already found.
    for (auto it = std::filesystem::directory_iterator(devDir, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const char* prefixes[] = {"ttyUSB", "ttyACM"};
        for (int kind = 0; kind < 2; ++kind) {
            const std::string prefix = prefixes[kind];
            if (name.rfind(prefix, 0) == 0 && allDigits(name.substr(prefix.size()))) {
                found.push_back({kind, std::stoul(name.substr(prefix.size())), it->path().string()});
            }
        }
    }
    // A directory is read in no particular order. Comparing kind, then number, puts ttyUSB2 before
    // ttyUSB10, which comparing the paths as text would not.
    std::sort(found.begin(), found.end(), [](const UsbDevice& a, const UsbDevice& b) {
        return std::tie(a.kind, a.number) < std::tie(b.kind, b.number);
    });
    return found;
}

}  // namespace

std::vector<std::string> portEntries(const std::vector<std::string>& commandLinePaths,
                                     const std::string& devDir) {
    std::vector<std::string> entries(kPortNames.begin(), kPortNames.end());
    // Names are compared as text and the first one keeps its place: /dev/ttyUSB0 given on the
    // command line is dropped if the scan found it, but a link to it under another name stays.
    auto add = [&entries](const std::string& name) {
        if (!name.empty() && std::find(entries.begin(), entries.end(), name) == entries.end()) {
            entries.push_back(name);
        }
    };
    for (const auto& device : usbSerialDevices(devDir)) add(device.path);
    for (const auto& path : commandLinePaths) add(path);
    return entries;
}

}  // namespace zorvane::app
