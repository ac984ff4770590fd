// zorvane-cli as a process against zorvane-sim on a pseudo-terminal: three sensors, one below zero and one
// at a measured 85 °C. Every format, the log into a file and its header rule, the doctor on a good line
// and on faults, a kill -9 in the middle of a log, and the same temperatures as digitemp reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/sim_child.h"
#include "tests/support/text_lines.h"

namespace zorvane::testing {
namespace {

using Finished = ChildProcess::Finished;

// A file that does not exist yet reads as an empty string, which the waiting loops below rely on
// while a log is starting. Binary mode leaves each "\r\n" as it was written.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every test gets its own simulator, because googletest builds a new fixture object for each one;
// a fault switched on or a port held in one test cannot reach the next. Tests run the program
// through cli, then take its output apart with csvValues and valuesOf.
class CliProcessTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a simulator
    // that did not come up.
    void SetUp() override { ASSERT_TRUE(sim.ready()); }

    Finished cli(std::vector<std::string> args) {
        args.insert(args.begin(), ZORVANE_CLI_PROGRAM);
        return ChildProcess::run(args, std::chrono::seconds(60));
    }

    // ROM -> temperature text of the CSV rows of `text`.
    static std::map<std::string, std::string> csvValues(const std::string& text) {
        std::map<std::string, std::string> values;
        for (const auto& line : linesOf(text)) {
            // Data rows begin with the year, "20..", which leaves out the header, whose first word
            // is "time".
            if (!line.starts_with("20")) continue;
            const auto rom = line.find(',') + 1;
            const auto value = line.find(',', rom) + 1;
            // For "2026-12-24T04:31:12Z,28FF112233440014,21.5,\r" the ROM starts at 21 and the
            // value at 38, so the ROM is 38 - 21 - 1 = 16 characters long and the value runs to
            // the comma at 42. If a ROM comes up in several rows, the last one stays.
            values[line.substr(rom, value - rom - 1)] = line.substr(value, line.find(',', value) - value);
        }
        return values;
    }

    // Sorted values of a whole bus, the way the sensors were set up.
    static std::multiset<std::string> expectedValues() { return {"-10.125", "21.5", "85"}; }
    // Drops the ROMs, since the sensors are set up by temperature alone and the tests do not know
    // which code each one gets. A multiset keeps equal readings apart, and the values are compared
    // as text, so "21.50" would not pass for "21.5".
    static std::multiset<std::string> valuesOf(const std::map<std::string, std::string>& byRom) {
        std::multiset<std::string> values;
        for (const auto& [rom, value] : byRom) values.insert(value);
        return values;
    }

    SimChild sim{{"--sensor", "temp=21.5", "--sensor", "temp=-10.125", "--sensor", "temp=85"}};
};

TEST_F(CliProcessTest, ListsAndReadsInEveryFormat) {
    const Finished list = cli({"list", sim.ptyPath()});
    EXPECT_EQ(list.exitCode, 0) << list.stderrText;
    // Three sensors make four lines, one more than there are devices.
    ASSERT_EQ(linesOf(list.stdoutText).size(), 4u) << list.stdoutText;
    EXPECT_NE(list.stdoutText.find("0x28 DS18B20  внешнее     12 бит"), std::string::npos) << list.stdoutText;

    const Finished table = cli({"read", sim.ptyPath()});
    EXPECT_EQ(table.exitCode, 0) << table.stderrText;
    // The spaces in front and the line end behind pin the whole number, so "85" inside a longer
    // figure or a ROM does not count.
    for (const char* value : {"  21.5\n", "  -10.125\n", "  85\n"})
        EXPECT_NE(table.stdoutText.find(value), std::string::npos) << table.stdoutText;

    const Finished csv = cli({"read", sim.ptyPath(), "--format", "csv"});
    EXPECT_EQ(csv.exitCode, 0) << csv.stderrText;
    EXPECT_TRUE(csv.stdoutText.starts_with("time,rom,celsius,error\r\n")) << csv.stdoutText;
    EXPECT_EQ(valuesOf(csvValues(csv.stdoutText)), expectedValues());

    const Finished json = cli({"--format", "json", "read", sim.ptyPath()});
    EXPECT_EQ(json.exitCode, 0) << json.stderrText;
    std::multiset<double> celsius;
    for (const auto& line : linesOf(json.stdoutText)) {
        const auto row = nlohmann::json::parse(line);
        EXPECT_TRUE(row["error"].is_null());
        EXPECT_EQ(row["rom"].get<std::string>().size(), 16u);
        EXPECT_TRUE(row["time"].get<std::string>().ends_with("Z"));
        celsius.insert(row["celsius"].get<double>());
    }
    // The three temperatures are exact in binary (10.125 is 10 + 1/8), so doubles can be compared
    // without a tolerance.
    EXPECT_EQ(celsius, (std::multiset<double>{-10.125, 21.5, 85}));
}

// Progress goes to a terminal only: `script` gives the program one, and its output is what the terminal
// showed; with standard error on a pipe nothing but the rows comes out.
TEST_F(CliProcessTest, ProgressIsShownOnATerminalAndNeverOnARedirectedStream) {
    for (const char* command : {"list", "read", "doctor"}) {
        const Finished piped = cli({command, sim.ptyPath()});
        EXPECT_EQ(piped.exitCode, 0) << command << ": " << piped.stderrText;
        EXPECT_EQ(piped.stderrText, "") << command;
        // Rows of the default table end in a bare "\n", so a carriage return here could only come
        // from progress text.
        EXPECT_EQ(piped.stdoutText.find('\r'), std::string::npos) << command;
    }
    // With -e, script passes on the exit code of the command it ran, so the check below is on
    // zorvane-cli and not on script. Both output streams of the program go to the one terminal,
    // which is why progress and the list are both looked for in stdoutText. The /dev/null argument
    // is where script puts its own transcript.
    const Finished shown =
        ChildProcess::run({"/usr/bin/script", "-qfec",
                           std::string(ZORVANE_CLI_PROGRAM) + " list " + sim.ptyPath(), "/dev/null"},
                          std::chrono::seconds(60));
    EXPECT_EQ(shown.exitCode, 0) << shown.stdoutText;
    EXPECT_NE(shown.stdoutText.find("Поиск устройств: найдено 3…"), std::string::npos) << shown.stdoutText;
    // The count must reach the last device, not just begin.
    EXPECT_NE(shown.stdoutText.find("Чтение устройства 3 из 3: "), std::string::npos) << shown.stdoutText;
    EXPECT_NE(shown.stdoutText.find("0x28 DS18B20  внешнее     12 бит"), std::string::npos)
        << shown.stdoutText;
}

// The simulator's codes are not known beforehand, so a first read of the whole bus supplies one
// that exists.
TEST_F(CliProcessTest, ReadsTheGivenRomsAndRefusesABadCrcAsAUsageError) {
    const auto roms = csvValues(cli({"read", sim.ptyPath(), "--format", "csv"}).stdoutText);
    ASSERT_EQ(roms.size(), 3u);
    std::string rom = roms.begin()->first;
    const Finished one = cli({"read", sim.ptyPath(), rom, "--format", "csv"});
    EXPECT_EQ(one.exitCode, 0);
    EXPECT_EQ(csvValues(one.stdoutText), (std::map<std::string, std::string>{*roms.begin()}));

    // The last digit belongs to the CRC byte. Swapping it for another hex digit keeps the code 16
    // digits long and leaves the CRC as the one thing wrong with it.
    rom.back() = rom.back() == '0' ? '1' : '0';
    const Finished bad = cli({"read", sim.ptyPath(), rom});
    // A usage error exits with 2, while failures met at run time, such as a port that does not
    // open, exit with 1.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(linesOf(bad.stderrText).size(), 1u) << bad.stderrText;
    EXPECT_NE(bad.stderrText.find("должен быть"), std::string::npos) << bad.stderrText;
    EXPECT_EQ(bad.stdoutText, "");
}

TEST_F(CliProcessTest, LogsThreePeriodsIntoAFileAndKeepsToItsHeader) {
    const std::string path = sim.dir() + "/log.csv";
    const Finished log =
        cli({"log", sim.ptyPath(), "--every", "1", "--count", "3", "--output", path, "--format", "csv"});
    EXPECT_EQ(log.exitCode, 0) << log.stderrText;
    EXPECT_EQ(log.stdoutText, "");
    auto lines = linesOf(fileText(path));
    // The header and three rounds of three sensors: 1 + 3 * 3 = 10.
    ASSERT_EQ(lines.size(), 10u) << fileText(path);
    // linesOf splits at "\n", so the "\r" of the CSV line end stays on each line.
    EXPECT_EQ(lines[0], "time,rom,celsius,error\r");
    // Three periods a second apart: three distinct times, three rows each.
    std::map<std::string, int> rowsAt;
    // The first 20 characters are the time down to the second, "2026-12-24T04:31:12Z". Rows of one
    // round share it, so the map counts rows per round.
    for (std::size_t i = 1; i < lines.size(); ++i) ++rowsAt[lines[i].substr(0, 20)];
    EXPECT_EQ(rowsAt.size(), 3u);
    for (const auto& [time, rows] : rowsAt) EXPECT_EQ(rows, 3) << time;

    EXPECT_EQ(cli({"log", sim.ptyPath(), "--every", "1", "--count", "1", "--output", path, "--format", "csv"})
                  .exitCode,
              0);
    // A second run with the same columns adds its three rows and no second header: 10 + 3 = 13.
    EXPECT_EQ(linesOf(fileText(path)).size(), 13u);
    const std::string before = fileText(path);
    // The file was begun in Celsius, so Fahrenheit rows would not fit under its header. The run
    // must fail, name the file and leave every byte of it alone.
    const Finished other = cli({"log", sim.ptyPath(), "--every", "1", "--count", "1", "--output", path,
                                "--format", "csv", "--fahrenheit"});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.stderrText.find(path), std::string::npos) << other.stderrText;
    EXPECT_EQ(fileText(path), before);
    std::remove(path.c_str());
}

// All three runs write to the same file, so each later start also has to carry on from whatever
// the kill before it left behind.
TEST_F(CliProcessTest, AKillDuringTheLogLeavesOnlyWholeRows) {
    const std::string path = sim.dir() + "/killed.csv";
    for (int run = 0; run < 3; ++run) {
        // There is no --count, so the log runs until it is killed, and 0.1 is the shortest period
        // the parser is shown to take, which packs the writes closely.
        ChildProcess log({ZORVANE_CLI_PROGRAM, "log", sim.ptyPath(), "--every", "0.1", "--output", path,
                          "--format", "csv"});
        // Killed at a different point of a round each time.
        const auto rowsWanted = static_cast<std::size_t>(4 + 3 * run);
        // The deadline ends the wait even if the rows never come; the checks further down then
        // report it instead of a test that hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The wanted number is for the whole file with its header: 4, 7 and 10 lines over the
        // three runs. The pause between looks grows as well, 3, 10 and 17 ms, which shifts the
        // moment of the kill.
        while (linesOf(fileText(path)).size() < rowsWanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(7 * run + 3));
        ::kill(log.pid(), SIGKILL);
        // Death by a signal is reported the way a shell does it, 128 plus the signal number, here
        // 137.
        EXPECT_EQ(log.wait(std::chrono::seconds(10)), 128 + SIGKILL);
    }
    const std::string text = fileText(path);
    ASSERT_TRUE(text.ends_with("\r\n")) << text;
    const auto lines = linesOf(text);
    // Three starts, one header: a restart must see that the file already has its own.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "time,rom,celsius,error\r"), 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto& line = lines[i];
        // Three commas make four fields. This holds because no error text is expected, and one
        // could bring commas of its own.
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 3) << line;
        // The length is tested first, so that a short torn line fails the check instead of being
        // indexed past its end.
        EXPECT_EQ(line.size() > 20 && line[19] == 'Z' && line[20] == ',', true) << line;
        // The error column is empty, so the row ends in its last comma and the "\r" left by the
        // split.
        EXPECT_TRUE(line.ends_with(",\r")) << line;
    }
    std::remove(path.c_str());
}

TEST_F(CliProcessTest, AStopSignalEndsTheLogAfterTheRowInHandWithExitZero) {
    const std::string path = sim.dir() + "/stopped.csv";
    ChildProcess log(
        {ZORVANE_CLI_PROGRAM, "log", sim.ptyPath(), "--every", "0.5", "--output", path, "--format", "csv"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Four lines are the header and the first full round, so the signal arrives when the log is
    // well under way.
    while (linesOf(fileText(path)).size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(log.pid(), SIGINT);
    // Zero shows that the program handled SIGINT and ended by itself; being killed by it would
    // give 128 + 2 = 130.
    EXPECT_EQ(log.wait(std::chrono::seconds(10)), 0);
    // Whole rounds only: the header and three rows per round.
    EXPECT_EQ((linesOf(fileText(path)).size() - 1) % 3, 0u) << fileText(path);
    std::remove(path.c_str());
}

TEST_F(CliProcessTest, DoctorPassesAGoodLineAndNamesASilentAdapterAndABusHeldLow) {
    const Finished good = cli({"doctor", sim.ptyPath()});
    EXPECT_EQ(good.exitCode, 0) << good.stdoutText;
    // A passed check must not carry the word for a failure anywhere in the report.
    EXPECT_EQ(good.stdoutText.find("СБОЙ"), std::string::npos) << good.stdoutText;
    EXPECT_NE(good.stdoutText.find("найдено устройств: 3"), std::string::npos) << good.stdoutText;

    const struct {
        const char* on;
        const char* off;
        const char* says;
    } faults[] = {
        {"silent on", "silent off", "TX и RX адаптера не соединены"},
        {"hold-low on", "hold-low off", "шина прижата к земле"},
    };
    for (const auto& fault : faults) {
        // The simulator's "ok" is awaited before the doctor starts, so the fault is already in
        // force when the line is examined.
        ASSERT_EQ(sim.control(fault.on), "ok");
        const Finished bad = cli({"doctor", sim.ptyPath()});
        EXPECT_EQ(bad.exitCode, 1) << bad.stdoutText;
        // The doctor's findings are its result, so they are on standard output even when the exit
        // code is 1.
        EXPECT_NE(bad.stdoutText.find(fault.says), std::string::npos) << bad.stdoutText;
        // The fault is taken back before the next row; otherwise the bus held low would be
        // examined with the adapter still silent.
        ASSERT_EQ(sim.control(fault.off), "ok");
    }
}

TEST_F(CliProcessTest, EveryCommandNamesAPortThatAnotherProgramHolds) {
    const std::string path = sim.dir() + "/held.csv";
    ChildProcess log({ZORVANE_CLI_PROGRAM, "log", sim.ptyPath(), "--every", "1", "--output", path});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A new log file gets its header only after the port is open, so the first bytes in the file
    // show that the log now holds the port. Starting the others sooner could let one of them take
    // it first.
    while (fileText(path).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Finished doctor = cli({"doctor", sim.ptyPath()});
    EXPECT_EQ(doctor.exitCode, 1);
    // The doctor reports the busy port as a finding on standard output, while read and list have
    // no result to give and write to standard error.
    EXPECT_NE(doctor.stdoutText.find("занято другой программой"), std::string::npos) << doctor.stdoutText;
    for (const char* command : {"read", "list"}) {
        const Finished held = cli({command, sim.ptyPath()});
        EXPECT_EQ(held.exitCode, 1);
        EXPECT_NE(held.stderrText.find("Нет открытого COM порта: устройство " + sim.ptyPath() +
                                       " открывается, но занято другой программой"),
                  std::string::npos)
            << held.stderrText;
    }
    std::remove(path.c_str());
}

TEST_F(CliProcessTest, PortNamesAreTakenAsMeantAndAPortThatDoesNotOpenSaysWhy) {
    // A relative path is taken from the working directory.
    const std::string relative =
        std::filesystem::relative(sim.ptyPath(), std::filesystem::current_path()).string();
    // The path must really be relative, or the read below would prove nothing about the working
    // directory.
    ASSERT_NE(relative.front(), '/');
    const Finished read = cli({"read", relative, "--format", "csv"});
    EXPECT_EQ(read.exitCode, 0) << read.stderrText;
    EXPECT_EQ(valuesOf(csvValues(read.stdoutText)), expectedValues());

    // An ordinary file does open, so the program has to notice that it is not a serial port
    // instead of relying on a failed open.
    const std::string regular = sim.dir() + "/regular";
    std::ofstream(regular) << "text\n";
    const struct {
        std::string port;
        std::string cause;
    } cases[] = {
        {"null", "/dev/null — не последовательный порт"},  // a bare name in /dev is that device
        {"no-such-port", "имя порта не распознано"},
        {"/dev/ttyUSB-none", "устройства /dev/ttyUSB-none нет"},
        {regular, regular + " — не последовательный порт"},
    };
    for (const auto& c : cases) {
        // All the rows share this one name, which works because no run may create it.
        const std::string newFile = sim.dir() + "/never-made.csv";
        const Finished runs[] = {
            cli({"read", c.port}),
            cli({"list", c.port}),
            cli({"log", c.port, "--every", "1", "--count", "1", "--output", newFile}),
        };
        for (const auto& run : runs) {
            EXPECT_EQ(run.exitCode, 1) << c.port;
            EXPECT_EQ(linesOf(run.stderrText).size(), 1u) << run.stderrText;
            // The opening words are the same for each command, and only the cause after them
            // depends on the port.
            EXPECT_NE(run.stderrText.find("Нет открытого COM порта: " + c.cause), std::string::npos)
                << run.stderrText;
        }
        // A new log file gets its header only once the port is open.
        EXPECT_FALSE(std::filesystem::exists(newFile)) << c.port;
    }
}

TEST_F(CliProcessTest, AnOutputThatCannotBeWrittenFailsTheCommandWithAMessage) {
    // Writing to /dev/full fails as on a full disk, and ">&-" starts the program with standard
    // output closed.
    for (const char* redirect : {">/dev/full", ">&-"}) {
        for (const char* command : {"read", "list"}) {
            // The shell sees the program as $0 and the command and port as $@, so the redirect is
            // the only text pasted into its script. With exec the program takes the place of the
            // shell, and the exit code and standard error are its own.
            const Finished run =
                ChildProcess::run({"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + redirect,
                                   ZORVANE_CLI_PROGRAM, command, sim.ptyPath()},
                                  std::chrono::seconds(60));
            EXPECT_EQ(run.exitCode, 1) << command << redirect;
            EXPECT_NE(run.stderrText.find("Не удалось вывести результат"), std::string::npos)
                << command << redirect << ": " << run.stderrText;
        }
    }
}

TEST_F(CliProcessTest, ALogRefusesAFifoAtOnceAndTakesDevStdoutAsItsOwnOutput) {
    const std::string fifo = sim.dir() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing normally waits until someone reads from it, and nobody does here,
    // so the log has to refuse it up front rather than hang.
    const Finished refused = cli({"log", sim.ptyPath(), "--every", "1", "--count", "1", "--output", fifo});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.stderrText.find(fifo + " — не обычный файл"), std::string::npos) << refused.stderrText;

    const Finished out =
        cli({"log", sim.ptyPath(), "--every", "1", "--count", "1", "--output", "/dev/stdout"});
    EXPECT_EQ(out.exitCode, 0) << out.stderrText;
    const auto lines = linesOf(out.stdoutText);
    // The table heading and one row for each of the three sensors.
    ASSERT_EQ(lines.size(), 4u) << out.stdoutText;
    EXPECT_TRUE(lines[0].starts_with("время")) << lines[0];  // the table, as without --output
}

TEST_F(CliProcessTest, ARowLeftTornIsCutOffOnTheNextStartAndSaidSo) {
    const std::string path = sim.dir() + "/torn.csv";
    const std::string whole = "time,rom,celsius,error\r\n2026-12-24T04:31:12Z,28FF112233440014,21.5,\r\n";
    // The last row breaks off inside the ROM and has no line end, as after a power cut in the
    // middle of a write.
    std::ofstream(path, std::ios::binary) << whole << "2026-12-24T04:31:13Z,28FF1122";
    const Finished log = cli({"log", sim.ptyPath(), "--every", "1", "--count", "1", "--output", path});
    // The repair is only a notice on standard error; the log goes on and succeeds.
    EXPECT_EQ(log.exitCode, 0) << log.stderrText;
    EXPECT_NE(log.stderrText.find("последняя строка оборвана"), std::string::npos) << log.stderrText;
    const std::string text = fileText(path);
    // The torn row began with "20" too, so this alone does not prove it gone; the line and comma
    // counts below do that.
    EXPECT_TRUE(text.starts_with(whole + "20")) << text;
    const auto lines = linesOf(text);
    // The header, the old whole row and three new ones. A new row glued to the torn piece would
    // also give five lines, but that line would have 1 + 3 = 4 commas and fail the loop.
    ASSERT_EQ(lines.size(), 5u) << text;
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 3);
}

// The texts follow the locale: English when it asks for it (installed or not), today's Russian under C, byte
// for byte what no locale gives (the rows' times aside).
TEST_F(CliProcessTest, SpeaksEnglishWhenTheLocaleAsksAndTodaysRussianUnderC) {
    const auto inLocale = [](const char* lang, std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"/usr/bin/env", "-u", "LANGUAGE", "-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANG",
                     std::string(lang).empty() ? "--" : std::string("LANG=") + lang, ZORVANE_CLI_PROGRAM});
        const Finished run = ChildProcess::run(args, std::chrono::seconds(60));
        static const std::regex time("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
        return std::pair{run.exitCode, std::regex_replace(run.stdoutText + run.stderrText, time, "TIME")};
    };
    const auto cyrillic = [](const std::string& text) {
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            const auto lead = static_cast<unsigned char>(text[i]);
            if (lead >= 0xD0 && lead <= 0xD3 && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80)
                return true;
        }
        return false;
    };
    const struct {
        std::vector<std::string> args;
        std::string english;
        std::string russian;
    } cases[] = {
        {{"--help"}, "Usage:\n  zorvane-cli list   PORT ", "Использование:\n  zorvane-cli list   PORT "},
        {{"log", "--help"}, "Usage: zorvane-cli log PORT", "Использование: zorvane-cli log PORT"},
        {{"read", sim.ptyPath(), "--every", "1"},
         "zorvane-cli: unexpected argument: --every\n",
         "zorvane-cli: лишний аргумент: --every\n"},
        {{"list", sim.ptyPath()},
         "ROM               family        power       resolution  error\n",
         "ROM               семейство     питание     разрешение  ошибка\n"},
        {{"list", sim.ptyPath()},
         "  0x28 DS18B20  external    12 bits\n",
         "  0x28 DS18B20  внешнее     12 бит\n"},
        {{"read", sim.ptyPath()},
         "time                  ROM                      °C  error\nTIME  28",
         "время                 ROM                      °C  ошибка\nTIME  28"},
        {{"read", "/dev/ttyUSB-none"},
         "Port /dev/ttyUSB-none: No open serial port: there is no device /dev/ttyUSB-none: check that",
         "Порт /dev/ttyUSB-none: Нет открытого COM порта: устройства /dev/ttyUSB-none нет: проверьте"},
    };
    for (const auto& c : cases) {
        const auto [exitCode, russian] = inLocale("", c.args);
        EXPECT_NE(russian.find(c.russian), std::string::npos) << russian;
        for (const char* lang : {"C", "C.UTF-8", "ru_RU.UTF-8"})
            EXPECT_EQ(inLocale(lang, c.args), std::pair(exitCode, russian)) << lang;
        for (const char* lang : {"en_US.UTF-8", "en_GB.UTF-8"}) {
            const auto [englishExit, english] = inLocale(lang, c.args);
            EXPECT_EQ(englishExit, exitCode) << lang;
            EXPECT_NE(english.find(c.english), std::string::npos) << lang << ": " << english;
            EXPECT_FALSE(cyrillic(english)) << lang << ": " << english;
        }
    }
}

// A DS18B20 holds 85 °C after power-on until its first conversion, so a sensor that ignores the
// command would offer 85 as if measured. It must become an error row, unlike the fixture's third
// sensor, which really measures 85. The test starts its own simulator because it needs other
// sensors.
TEST(CliProcess, ASensorThatNeverConvertsIsAnErrorRowNever85) {
    SimChild sim({"--sensor", "temp=20,ignore-convert", "--sensor", "temp=19.5"});
    ASSERT_TRUE(sim.ready());
    const Finished read = ChildProcess::run({ZORVANE_CLI_PROGRAM, "read", sim.ptyPath(), "--format", "csv"},
                                            std::chrono::seconds(60));
    // One failed sensor makes the whole read exit with 1, yet the row of the good one is still
    // printed.
    EXPECT_EQ(read.exitCode, 1);
    EXPECT_NE(read.stdoutText.find(",19.5,"), std::string::npos) << read.stdoutText;
    // The value field is empty, and the message follows it in quotes.
    EXPECT_NE(read.stdoutText.find(",,\"Датчик не выполнил преобразование"), std::string::npos)
        << read.stdoutText;
    EXPECT_EQ(read.stdoutText.find(",85"), std::string::npos) << read.stdoutText;
}

#ifdef ZORVANE_DIGITEMP
// Built only when ZORVANE_DIGITEMP is defined, as the path of the digitemp program. It has to run
// twice: -i searches the bus and writes the sensors it finds to the config file, and -a then reads
// the sensors listed there.
TEST_F(CliProcessTest, DigitempReadsTheSameTemperaturesFromTheSameSimulator) {
    const std::string config = sim.dir() + "/digitemp.rc";
    const Finished init = ChildProcess::run({ZORVANE_DIGITEMP, "-q", "-s", sim.ptyPath(), "-c", config, "-i"},
                                            std::chrono::seconds(60));
    ASSERT_EQ(init.exitCode, 0) << init.stdoutText << init.stderrText;
    const Finished peer =
        ChildProcess::run({ZORVANE_DIGITEMP, "-q", "-s", sim.ptyPath(), "-c", config, "-a", "-o", "%R %.4C"},
                          std::chrono::seconds(60));
    ASSERT_EQ(peer.exitCode, 0) << peer.stderrText;
    std::map<std::string, double> theirs;
    for (const auto& line : linesOf(peer.stdoutText)) {
        const auto space = line.find(' ');
        // Only lines with a 16-character code before the first space are readings; other output is
        // passed over. The temperature starts at 17, just after the space.
        if (space == 16) theirs[line.substr(0, 16)] = std::stod(line.substr(17));
    }
    const auto ours = csvValues(cli({"read", sim.ptyPath(), "--format", "csv"}).stdoutText);
    ASSERT_EQ(ours.size(), 3u);
    ASSERT_EQ(theirs.size(), 3u) << peer.stdoutText;
    for (const auto& [rom, value] : ours) {
        // Checked before the lookup below, since operator[] would add a missing ROM with the value
        // 0.
        ASSERT_TRUE(theirs.count(rom)) << rom;
        // Compared as numbers, because digitemp is asked for four decimals: "21.5000" and "21.5"
        // are the same double.
        EXPECT_EQ(std::stod(value), theirs[rom]) << rom;
    }
    std::remove(config.c_str());
}
#endif

}  // namespace
}  // namespace zorvane::testing
