// What only a POSIX system shows: the log's file against a FIFO, a device and a write cut short by the file
// size limit (what a full disk does to a row), and the latency timer an adapter has in sysfs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/scratch_dir.h"
#include "tools/cli/doctor_platform.h"
#include "tools/cli/latency_timer_posix.h"
#include "tools/cli/output_file.h"

namespace zorvane::cli {
namespace {

const std::string kHeader = "time,rom,celsius,error\r\n";

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(AppendFilePosix, AFifoOrADeviceIsRefusedAtOnceAndNeverWritten) {
    testing::ScratchDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody reads it: opening it for writing would wait for ever.
    OutputOpen opened = openOutput(fifo, kHeader);
    EXPECT_FALSE(opened.sink);
    EXPECT_NE(opened.error.find("не обычный файл"), std::string::npos) << opened.error;
    // With a reader it would open: it is still refused, and nothing reaches the reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    opened = openOutput(fifo, kHeader);
    EXPECT_FALSE(opened.sink);
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
    for (const char* device : {"/dev/full", "/dev/null"}) {
        opened = openOutput(device, kHeader);
        EXPECT_FALSE(opened.sink) << device;
        EXPECT_NE(opened.error.find("не обычный файл"), std::string::npos) << opened.error;
    }
}

// Why a file does not open is said in Russian, like every text of ours, never in the C library's English.
TEST(AppendFilePosix, AFileThatDoesNotOpenIsExplainedInRussian) {
    testing::ScratchDir dir;
    const std::string inMissingFolder = dir.file("нет/журнал.csv");
    const OutputOpen opened = openOutput(inMissingFolder, kHeader, true);
    EXPECT_FALSE(opened.sink);
    EXPECT_EQ(opened.error,
              "не удалось открыть файл " + inMissingFolder + " для записи: нет такого каталога");
}

TEST(AppendFilePosix, ARowCutShortIsUndoneSoTheFileEndsOnAWholeRow) {
    testing::ScratchDir dir;
    const std::string path = dir.file("log.csv");
    OutputOpen opened = openOutput(path, kHeader);
    ASSERT_TRUE(opened.sink) << opened.error;
    const std::string row = "2026-12-24T04:31:12Z,28FF112233440014,21.5,\r\n";
    ASSERT_TRUE(opened.sink->write(row));
    // The size limit lets the next row in only in part, as a disk that fills does.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = kHeader.size() + row.size() + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = opened.sink->write(row);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    ::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(contents(path), kHeader + row);
    // Room again: the next row follows the last whole one.
    ASSERT_TRUE(opened.sink->write(row));
    EXPECT_EQ(contents(path), kHeader + row + row);
}

TEST(LatencyTimer, IsFoundInSysfsForTheDeviceALinkPointsToAndNotForOneWithout) {
    testing::ScratchDir dir;
    const std::string sys = dir.file("sys");
    std::filesystem::create_directories(sys + "/class/tty/ttyUSB7/device");
    std::ofstream(sys + "/class/tty/ttyUSB7/device/latency_timer") << "16\n";
    std::filesystem::create_directories(sys + "/class/tty/ttyACM0/device");
    const std::string device = dir.file("ttyUSB7");
    std::ofstream(device) << "";
    const std::string byId = dir.file("usb-FTDI_FT232R_A10K-if00-port0");
    std::filesystem::create_symlink(device, byId);
    EXPECT_EQ(latencyTimerFile(device, sys), sys + "/class/tty/ttyUSB7/device/latency_timer");
    EXPECT_EQ(latencyTimerFile(byId, sys), sys + "/class/tty/ttyUSB7/device/latency_timer");
    EXPECT_EQ(latencyTimerFile("/dev/ttyACM0", sys), std::nullopt);
    EXPECT_EQ(latencyTimerFile("/dev/pts/3", sys), std::nullopt);
    // The advice names the port given, whatever device it is.
    const std::string hint = latencyTimerHint("/dev/pts/3");
    EXPECT_NE(hint.find("/dev/pts/3"), std::string::npos) << hint;
    EXPECT_EQ(hint.find("ttyUSB0"), std::string::npos) << hint;
    EXPECT_NE(latencyTimerHint("COM2").find("/dev/ttyS1"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::cli
