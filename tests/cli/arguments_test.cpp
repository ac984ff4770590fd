// The command line: what each command takes, options before or after it, and one Russian line for each
// kind of usage error.
#include "tools/cli/arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorvane::cli {
namespace {

Arguments parse(std::vector<const char*> words) {
    words.insert(words.begin(), "zorvane-cli");
    return parseArguments(static_cast<int>(words.size()), words.data());
}

TEST(Arguments, CommandsTakeTheirPortRomsAndOptionsOnEitherSide) {
    const Arguments read = parse(
        {"--format", "csv", "read", "/dev/ttyUSB0", "28ff112233440014", "--fahrenheit", "--retries", "5"});
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.command, Command::read);
    EXPECT_EQ(read.port, "/dev/ttyUSB0");
    ASSERT_EQ(read.roms.size(), 1u);
    EXPECT_EQ(romText(read.roms[0]), "28FF112233440014");
    EXPECT_EQ(read.style.format, Format::csv);
    EXPECT_TRUE(read.style.fahrenheit);
    EXPECT_EQ(read.retries, 5);

    const Arguments log = parse({"log", "COM7", "--every", "2.5", "--count", "3", "--output", "t.csv"});
    ASSERT_EQ(log.error, "");
    EXPECT_EQ(log.log.periodUs, 2'500'000u);
    EXPECT_EQ(log.log.count, 3u);
    EXPECT_EQ(log.log.output, "t.csv");
    EXPECT_EQ(log.retries, 3);
    EXPECT_EQ(log.style.format, Format::table);

    EXPECT_EQ(parse({"list", "COM1"}).command, Command::list);
    EXPECT_EQ(parse({"doctor", "COM1"}).command, Command::doctor);
    EXPECT_FALSE(parse({"log", "COM1", "--every", "1"}).log.count.has_value());
}

TEST(Arguments, HelpAndVersionNeedNothingElse) {
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"read", "--help"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
    EXPECT_EQ(parse({"--version"}).error, "");
    EXPECT_NE(std::string(helpText()).find("zorvane-cli log    PORT [ROM...] --every SECONDS"),
              std::string::npos);
}

TEST(Arguments, UsageErrorsAreOneRussianLineNamingTheProblem) {
    const struct {
        std::vector<const char*> words;
        const char* has;
    } cases[] = {
        {{}, "не указана команда"},
        {{"read"}, "PORT"},
        {{"read", "COM1", "28FF112233440015"}, "должен быть 14"},
        {{"read", "COM1", "28FF11"}, "16 шестнадцатеричных цифр"},
        {{"log", "COM1"}, "--every"},
        {{"log", "COM1", "--every", "0"}, "--every"},
        {{"log", "COM1", "--every", "x"}, "неверное значение"},
        {{"log", "COM1", "--every", "1", "--count", "0"}, "неверное значение"},
        {{"read", "COM1", "--format", "xml"}, "неверное значение"},
        {{"read", "COM1", "--retries", "-1"}, "неверное значение"},
        {{"list", "COM1", "extra"}, "лишний аргумент: extra"},
        {{"frobnicate", "COM1"}, "frobnicate"},
        {{"read", "COM1", "--bogus"}, "--bogus"},
    };
    for (const auto& c : cases) {
        const Arguments args = parse(c.words);
        EXPECT_NE(args.error.find(c.has), std::string::npos) << args.error;
        EXPECT_EQ(args.error.find('\n'), std::string::npos) << args.error;
    }
}

}  // namespace
}  // namespace zorvane::cli
