// The Linux device directory as the port list reads it: every entry, and the serial/by-id names that lead
// to the listed devices.
#include "app/qt/serial_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary directory standing in for /dev. The devices are plain files,
// so the tests need no hardware and rely on names and links alone.
class SerialDevicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array;
        // afterwards it holds the real path.
        char pattern[] = "/tmp/zorvane-dev-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    // Returns the full path because deviceEntries and stableNames are compared by full paths.
    std::string touch(const std::string& name) {
        std::ofstream(dir / name).put('\n');
        return (dir / name).string();
    }

    fs::path dir;
};

TEST_F(SerialDevicesTest, ListsEveryEntryOfTheDirectory) {
    const std::string usb = touch("ttyUSB0");
    const std::string disk = touch("sda");
    auto entries = app::deviceEntries(dir.string());
    // Directory iteration has no set order, so the entries are sorted before the comparison.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{disk, usb}));
    EXPECT_TRUE(app::deviceEntries((dir / "absent").string()).empty());
}

// As udev makes them: relative links, two for one adapter, one dangling, one to a device not listed.
TEST_F(SerialDevicesTest, NamesTheListedDevicesByTheirByIdLinks) {
    const std::string usb0 = touch("ttyUSB0");
    const std::string usb1 = touch("ttyUSB1");
    const std::string acm0 = touch("ttyACM0");
    // This device exists, but its path is left out of the list given to stableNames, so its link
    // below must yield nothing.
    touch("ttyACM1");
    const fs::path byId = dir / "serial" / "by-id";
    fs::create_directories(byId);
    // A relative target resolves from the link's own directory, so ../../ climbs from serial/by-id
    // back to dir.
    fs::create_symlink("../../ttyUSB0", byId / "usb-Maker_Bridge_A1-if00-port0");
    fs::create_symlink("../../ttyUSB1", byId / "usb-Maker_Bridge_B2-if00-port0");
    fs::create_symlink("../../ttyUSB1", byId / "usb-Maker_Bridge_B2-if01-port0");
    fs::create_symlink("../../ttyUSB7", byId / "usb-Gone-if00-port0");
    fs::create_symlink("../../ttyACM1", byId / "usb-Unlisted-if00");

    const auto names = app::stableNames(dir.string(), {"COM1", usb0, usb1, acm0, "/dev/pts/77"});
    // Two links to ttyUSB1 share one value, in name order and parted by a newline. Listed entries
    // without a link, such as ttyACM0 and COM1, get no key at all.
    const std::map<std::string, std::string> expected{
        {usb0, "usb-Maker_Bridge_A1-if00-port0"},
        {usb1, "usb-Maker_Bridge_B2-if00-port0\nusb-Maker_Bridge_B2-if01-port0"},
    };
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(app::stableNames((dir / "absent").string(), {usb0}).empty());
}

}  // namespace
}  // namespace zorvane::testing
