#include "tools/common/build_tree.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace zorvane::tools {

bool insideTree(const std::string& executable, const std::string& buildDir) {
    namespace fs = std::filesystem;
    if (executable.empty() || buildDir.empty()) return false;
    const fs::path exe = fs::path(executable).lexically_normal();
    const fs::path tree = fs::path(buildDir).lexically_normal();
    // Each component of the tree's path starts the program's, and something follows. A copy installed from
    // that tree (cmake --install, a package) lives elsewhere.
    auto [treeEnd, exeAt] = std::mismatch(tree.begin(), tree.end(), exe.begin(), exe.end());
    const bool covered = treeEnd == tree.end() || (std::next(treeEnd) == tree.end() && treeEnd->empty());
    return covered && exeAt != exe.end();
}

std::string dataDir(const std::string& inTree, const std::string& installed) {
    return insideTree(runningExecutable(), ZORVANE_BUILD_DIR) ? inTree : installed;
}

std::string runningExecutable() {
    std::error_code ec;
    // Linux names the running program's file here, symlinks resolved.
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

}  // namespace zorvane::tools
