#include "tools/service/page_location.h"

#include <gtest/gtest.h>

namespace zorvane::service {
namespace {

TEST(PageLocation, TheSourcePageOnlyForAProgramInsideItsBuildTree) {
    constexpr const char* kTree = "/src/zorvane/build/linux";
    struct Case {
        const char* executable;
        const char* buildDir;
        bool sourcePage;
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
        EXPECT_EQ(defaultPageDir(c.executable, c.buildDir, "/src/zorvane/tools/service/page",
                                 "/usr/share/zorvane/page"),
                  c.sourcePage ? "/src/zorvane/tools/service/page" : "/usr/share/zorvane/page");
    }
}

TEST(PageLocation, TheRunningProgramIsNamed) {
    const std::string exe = runningExecutable();
    EXPECT_NE(exe.find("service_page_location_test"), std::string::npos) << exe;
}

}  // namespace
}  // namespace zorvane::service
