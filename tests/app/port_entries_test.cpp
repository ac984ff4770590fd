// The Linux port list: the four COM names, then the USB serial adapters found at start in numeric order,
// then the paths from the command line, each name once.
#include "app/qt/port_entries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

class PortEntriesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zorvane-dev-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    void touch(const std::string& name) { std::ofstream(dir / name).put('\n'); }

    fs::path dir;
};

TEST_F(PortEntriesTest, ComNamesFirstThenUsbAdaptersInNumericOrderThenCommandLinePaths) {
    for (const char* name :
         {"ttyUSB10", "ttyACM0", "ttyUSB2", "ttyS5", "ttyUSB", "ttyUSBx", "ttyACM1a", "sda"}) {
        touch(name);
    }
    const std::string usb2 = (dir / "ttyUSB2").string();
    const auto entries = app::portEntries({"/dev/pts/7", "COM2", usb2, "", "/dev/pts/7"}, dir.string());
    const std::vector<std::string> expected{
        "COM1",       "COM2", "COM3", "COM4", usb2, (dir / "ttyUSB10").string(), (dir / "ttyACM0").string(),
        "/dev/pts/7",
    };
    EXPECT_EQ(entries, expected);
}

TEST_F(PortEntriesTest, AMissingDeviceDirectoryLeavesTheComNamesAndThePaths) {
    const auto entries = app::portEntries({"/tmp/sim-port"}, (dir / "absent").string());
    const std::vector<std::string> expected{"COM1", "COM2", "COM3", "COM4", "/tmp/sim-port"};
    EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace zorvane::testing
