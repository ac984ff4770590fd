// zorvaned's file handling on Windows, under Wine: a file it reads whole is a file on a disk, never a
// device Windows finds by name in any folder (a serial port raises DTR when opened) nor a folder; --check's
// trials of the history's place and the alarm program; the port names that are one port; the service's
// log file with its time stamps and its rotation.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tools/service/log_file_win32.h"
#include "tools/service/port_identity.h"
#include "tools/service/regular_file.h"
#include "tools/service/run_time_faults.h"

namespace zorvane::service {
namespace {

class Scratch {
  public:
    Scratch() {
        dir_ = std::filesystem::temp_directory_path() /
               ("zorvane-files-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(next_++));
        std::filesystem::create_directories(dir_);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return path(name);
    }

  private:
    static inline int next_ = 0;
    std::filesystem::path dir_;
};

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RegularFileWin32, ReadsAFileAndRefusesDevicesAndFoldersUnopened) {
    Scratch scratch;
    auto opened = RegularFile::open(scratch.write("zorvaned.toml", "[http]\r\n"));
    ASSERT_TRUE(std::holds_alternative<RegularFile>(opened));
    EXPECT_EQ(std::get<std::string>(std::get<RegularFile>(opened).readAll(1024)), "[http]\r\n");

    struct Case {
        std::string path;
        FileFault::Kind kind;
        std::string reason;
    };
    const Case cases[] = {
        {"NUL", FileFault::Kind::notRegular, "устройство"},
        {"COM1", FileFault::Kind::notRegular, "устройство"},
        {scratch.path("com7.toml"), FileFault::Kind::notRegular, "устройство"},
        {scratch.path("CON"), FileFault::Kind::notRegular, "устройство"},
        {"\\\\.\\COM12", FileFault::Kind::notRegular, "устройство"},
        {"\\\\.\\pipe\\zorvane", FileFault::Kind::notRegular, "устройство"},
        {scratch.path(""), FileFault::Kind::notRegular, "каталог"},
        {scratch.path("missing.toml"), FileFault::Kind::open, "нет такого файла"},
        {scratch.path("no\\such\\folder.toml"), FileFault::Kind::open, "нет такого файла"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto refused = RegularFile::open(c.path);
        ASSERT_TRUE(std::holds_alternative<FileFault>(refused));
        EXPECT_EQ(std::get<FileFault>(refused).kind, c.kind);
        EXPECT_EQ(std::get<FileFault>(refused).reason, c.reason);
    }
    EXPECT_EQ(whyNotReadable("NUL"), "устройство, а не обычный файл");
    EXPECT_EQ(whyNotReadable(scratch.path("zorvaned.toml")), std::nullopt);
}

TEST(RegularFileWin32, AFileGrowingPastItsLimitIsTooLarge) {
    Scratch scratch;
    auto opened = RegularFile::open(scratch.write("big.toml", std::string(5000, 'x')));
    ASSERT_TRUE(std::holds_alternative<RegularFile>(opened));
    const auto read = std::get<RegularFile>(opened).readAll(4096);
    ASSERT_TRUE(std::holds_alternative<FileFault>(read));
    EXPECT_EQ(std::get<FileFault>(read).kind, FileFault::Kind::tooLarge);
}

TEST(RunTimeFaultsWin32, TheHistorysPlaceAndTheAlarmProgramAreTried) {
    Scratch scratch;
    EXPECT_EQ(historyFault(scratch.path("history.sqlite"), ""), std::nullopt);
    // A missing folder the service makes in the nearest one that is there.
    EXPECT_EQ(historyFault(scratch.path("a\\b\\history.sqlite"), ""), std::nullopt);
    std::filesystem::create_directory(scratch.path("folder"));
    EXPECT_EQ(historyFault(scratch.path("folder"), ""),
              scratch.path("folder") + " — каталог: нужен путь к файлу базы в каталоге");
    const std::string file = scratch.write("file", "x");
    EXPECT_EQ(historyFault(file + "\\history.sqlite", ""), file + " — не каталог");
    EXPECT_EQ(historyFault("NUL", ""), "NUL — устройство, а не файл базы");
    // The trials leave nothing behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path("")), {}), 2);

    EXPECT_EQ(commandFault("C:\\windows\\system32\\cmd.exe"), std::nullopt);
    const std::string script = scratch.write("notify.ps1", "x");
    EXPECT_EQ(commandFault(script),
              "программа " + script + " не запускается: нужен файл .exe, .com, .bat или .cmd");
    EXPECT_EQ(commandFault(scratch.path("folder")),
              "программа " + scratch.path("folder") + " — каталог, а не программа");
    EXPECT_EQ(commandFault(scratch.path("gone.exe")),
              "программа " + scratch.path("gone.exe") + " не запускается: нет такого файла");
}

TEST(PortIdentityWin32, OnePortUnderEachOfItsNames) {
    EXPECT_EQ(portIdentity("COM7"), portIdentity("com7"));
    EXPECT_EQ(portIdentity("COM7"), portIdentity("\\\\.\\COM7"));
    EXPECT_NE(portIdentity("COM7"), portIdentity("COM17"));
}

TEST(LogFileWin32, LinesCarryTheLocalTimeAndTheFileTurnsOverAtItsLimit) {
    Scratch scratch;
    const std::string path = scratch.path("zorvaned.log");
    {
        LogFile log(path, 200);
        for (int i = 0; i < 6; ++i) log.write("строка " + std::to_string(i));
    }
    const std::string now = fileText(path), before = fileText(path + ".1");
    EXPECT_TRUE(std::regex_search(
        now, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d zorvaned: строка \d\r\n)")))
        << now;
    EXPECT_LE(now.size(), 200u);
    EXPECT_LE(before.size(), 200u);
    // Nothing lost but what went past the one file kept before.
    EXPECT_NE(now.find("строка 5"), std::string::npos);
    EXPECT_NE(before.find("строка " +
                          std::to_string(5 - static_cast<int>(std::count(now.begin(), now.end(), '\n')))),
              std::string::npos)
        << before;
}

}  // namespace
}  // namespace zorvane::service
