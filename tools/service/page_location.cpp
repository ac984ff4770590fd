#include "tools/service/page_location.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace zorvane::service {

std::string defaultPageDir(const std::string& executable, const std::string& buildDir,
                           const std::string& sourcePageDir, const std::string& installedPageDir) {
    namespace fs = std::filesystem;
    if (executable.empty() || buildDir.empty()) return installedPageDir;
    const fs::path exe = fs::path(executable).lexically_normal();
    const fs::path tree = fs::path(buildDir).lexically_normal();
    // Inside the tree: each component of the tree's path starts the program's path. A copy installed
    // from that tree (cmake --install, a package) lives elsewhere and keeps the installed page.
    auto [treeEnd, exeAt] = std::mismatch(tree.begin(), tree.end(), exe.begin(), exe.end());
    const bool inTree = treeEnd == tree.end() || (std::next(treeEnd) == tree.end() && treeEnd->empty());
    return inTree && exeAt != exe.end() ? sourcePageDir : installedPageDir;
}

std::string runningExecutable() {
    std::error_code ec;
    // Linux names the running program's file here, symlinks resolved.
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

}  // namespace zorvane::service
