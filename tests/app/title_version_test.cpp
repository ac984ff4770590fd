// The window's title names the release: "Zorvane" and the major.minor of the version the build is made as,
// so a version bump that forgets the title fails here.
#include <gtest/gtest.h>

#include <string>

#include "app/layout.h"
#include "zorvane_version.h"

namespace zorvane::testing {
namespace {

TEST(TitleVersion, TitleCarriesTheBuildsMajorAndMinor) {
    const std::string expected =
        "Zorvane " + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor);
    EXPECT_EQ(std::string(app::kWindowTitle), expected);
}

}  // namespace
}  // namespace zorvane::testing
