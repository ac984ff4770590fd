#include "tools/common/build_tree.h"

#include <gtest/gtest.h>

namespace zorvane::tools {
namespace {

TEST(BuildTree, OnlyAProgramInsideTheTreeIsInIt) {
    constexpr const char* kTree = "/src/zorvane/build/linux";
    struct Case {
        const char* executable;
        const char* buildDir;
        bool inside;
    } cases[] = {
        {"/src/zorvane/build/linux/tools/service/zorvaned", kTree, true},
        {"/src/zorvane/build/linux/tools/service/zorvaned", "/src/zorvane/build/linux/", true},
        {"/src/zorvane/build/linux/../linux/tools/service/zorvaned", kTree, true},
        {"/usr/sbin/zorvaned", kTree, false},
        // A sibling tree whose name only starts like the build tree's.
        {"/src/zorvane/build/linux-old/tools/service/zorvaned", kTree, false},
        {"/src/zorvane/build/linux", kTree, false},
        {"", kTree, false},
        {"/src/zorvane/build/linux/tools/service/zorvaned", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.executable) + " in " + c.buildDir);
        EXPECT_EQ(insideTree(c.executable, c.buildDir), c.inside);
    }
}

TEST(BuildTree, ATestOfThisTreeReadsTheTreesData) {
    EXPECT_NE(runningExecutable().find("tools_build_tree_test"), std::string::npos) << runningExecutable();
    EXPECT_EQ(dataDir("in the tree", "installed"), "in the tree");
}

}  // namespace
}  // namespace zorvane::tools
