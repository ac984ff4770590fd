// Reads the device directory and its serial/by-id links.
#include "app/qt/serial_devices.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zorvane::app {
namespace {

namespace fs = std::filesystem;

// Where a path finally leads, links followed; empty when it leads nowhere.
std::string target(const fs::path& path) {
    std::error_code ec;
    // Every part of the path must exist for this to succeed, so a dangling link ends as an empty
    // string through the error code, not as an exception.
    const fs::path resolved = fs::canonical(path, ec);
    return ec ? std::string() : resolved.string();
}

}  // namespace

std::vector<std::string> deviceEntries(const std::string& deviceDir) {
    std::vector<std::string> entries;
    std::error_code ec;
    // Entries keep the directory's own order, unsorted and unfiltered; an error midway ends the
    // loop with what was read so far.
    for (auto it = fs::directory_iterator(deviceDir, ec); !ec && it != fs::end(it); it.increment(ec)) {
        entries.push_back(it->path().string());
    }
    return entries;
}

std::map<std::string, std::string> stableNames(const std::string& deviceDir,
                                               const std::vector<std::string>& devices) {
    std::vector<std::pair<std::string, std::string>> links;  // (target, link name)
    std::error_code ec;
    for (auto it = fs::directory_iterator(fs::path(deviceDir) / "serial" / "by-id", ec);
         !ec && it != fs::end(it); it.increment(ec)) {
        const std::string leadsTo = target(it->path());
        if (!leadsTo.empty()) links.emplace_back(leadsTo, it->path().filename().string());
    }
    // Sorting by target, then name, makes the joined names below independent of the order in which
    // the directory was read.
    std::sort(links.begin(), links.end());

    std::map<std::string, std::string> names;
    for (const std::string& device : devices) {
        // Both sides are compared fully resolved, so a link holding ../../ttyUSB0 matches
        // /dev/ttyUSB0, and so does a device path that is itself a link.
        const std::string leadsTo = target(device);
        if (leadsTo.empty()) continue;
        for (const auto& [linkTarget, name] : links) {
            if (linkTarget != leadsTo) continue;
            // The map entry is made only on a match, which keeps devices without a link out of the
            // result.
            std::string& joined = names[device];
            if (!joined.empty()) joined += '\n';
            joined += name;
        }
    }
    return names;
}

}  // namespace zorvane::app
