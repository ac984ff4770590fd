// The command line: what each command takes, options before or after it, and one Russian line for each
// kind of usage error.
#include "tools/cli/arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorvane::cli {
namespace {

// Drives the command-line parser directly, without a process or a port, and checks the fields, the
// error text and the help it yields. Each test hands its words to parse, which puts a program name
// in front, since parseArguments takes argc and argv as main gets them. Most tests walk a table of
// word lists, so a new rule usually means a new row. A sound line has an empty error, and a bad
// one is told by a piece of its Russian message. The words are string literals, so they outlive
// the vector that parse passes on.
Arguments parse(std::vector<const char*> words) {
    words.insert(words.begin(), "zorvane-cli");
    return parseArguments(static_cast<int>(words.size()), words.data());
}

TEST(Arguments, CommandsTakeTheirPortRomsAndOptionsOnEitherSide) {
    // One option stands before the command and two after the ROM, and the ROM is in lower case,
    // while romText gives it back in upper case.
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
    // The period is held in whole microseconds: 2.5 s becomes 2 500 000.
    EXPECT_EQ(log.log.periodUs, 2'500'000u);
    EXPECT_EQ(log.log.count, 3u);
    EXPECT_EQ(log.log.output, "t.csv");
    // No --retries was given here, so this pins the default of 3.
    EXPECT_EQ(log.retries, 3);
    EXPECT_EQ(log.style.format, Format::csv);  // a file gets CSV unless a format is given

    EXPECT_EQ(parse({"list", "COM1"}).command, Command::list);
    EXPECT_EQ(parse({"doctor", "COM1"}).command, Command::doctor);
    // Without --count the field holds no value at all, which keeps "no count given" apart from a
    // number.
    EXPECT_FALSE(parse({"log", "COM1", "--every", "1"}).log.count.has_value());
}

TEST(Arguments, HelpAndVersionNeedNothingElse) {
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_EQ(parse({"--help"}).command, Command::none);
    EXPECT_TRUE(parse({"--version"}).version);
    EXPECT_EQ(parse({"--version"}).error, "");
    // The padding is part of the text: "log" and four spaces take as many columns as "doctor" and
    // one, so a change to the column width in the general help fails here.
    EXPECT_NE(helpText().find("zorvane-cli log    PORT [ROM...] --every SECONDS"), std::string::npos);
}

// Help must win over an incomplete or odd line: log lacks its port and --every here, and list is
// given an --every of its own. The place of --help does not matter, before the command or after
// its arguments.
TEST(Arguments, CommandHelpNamesThatCommandAndItsUsageOnly) {
    const struct {
        std::vector<const char*> words;
        Command command;
        const char* usage;
    } cases[] = {
        {{"read", "--help"}, Command::read, "Использование: zorvane-cli read PORT [ROM...]\n"},
        {{"log", "-h"}, Command::log, "Использование: zorvane-cli log PORT [ROM...] --every SECONDS"},
        {{"log", "COM1", "--help"}, Command::log, "Использование: zorvane-cli log PORT"},
        {{"--help", "doctor"}, Command::doctor, "Использование: zorvane-cli doctor PORT\n"},
        {{"list", "COM1", "--every", "1", "--help"}, Command::list, "Использование: zorvane-cli list PORT\n"},
    };
    for (const auto& c : cases) {
        const Arguments args = parse(c.words);
        EXPECT_TRUE(args.help) << c.usage;
        EXPECT_EQ(args.command, c.command) << c.usage;
        const std::string text = helpText(args.command);
        EXPECT_TRUE(text.starts_with(c.usage)) << text;
        // Another command's synopsis is not in it.
        for (const char* other :
             {"zorvane-cli list", "zorvane-cli read", "zorvane-cli log", "zorvane-cli doctor"}) {
            // The command's own synopsis is expected, so its name is skipped; for the read row
            // that is "zorvane-cli read", and the other three are searched for.
            if (std::string(c.usage).starts_with(std::string("Использование: ") + other)) continue;
            EXPECT_EQ(text.find(std::string(other) + " PORT"), std::string::npos) << other << "\n" << text;
        }
    }
    EXPECT_NE(helpText(Command::log).find("--every SECONDS"), std::string::npos);
    // The options listed below the usage line are per command too: --every shows up for log and
    // not for read.
    EXPECT_EQ(helpText(Command::read).find("--every"), std::string::npos);
}

// In a failing row the bad value must be the last word, because the loop looks for words.back() in
// the message. The count limits are the edges of 64 bits: 18446744073709551615 is 2^64 - 1 and
// passes, one more must be refused rather than wrap to 0. Zero is allowed for --retries, while 101
// is too many.
TEST(Arguments, NumbersAreReadOneStrictWay) {
    const struct {
        std::vector<const char*> words;
        const char* option;  // named in the error; null when the line is sound
    } cases[] = {
        {{"log", "COM1", "--every", "0.5", "--count", "18446744073709551615"}, nullptr},
        {{"log", "COM1", "--every", "60", "--retries", "0"}, nullptr},
        {{"log", "COM1", "--every", "1", "--count", "-1"}, "--count"},
        {{"log", "COM1", "--every", "1", "--count", "18446744073709551616"}, "--count"},
        {{"log", "COM1", "--every", "1", "--count", "+2"}, "--count"},
        {{"log", "COM1", "--every", "1", "--count", " 1"}, "--count"},
        {{"log", "COM1", "--every", "1", "--count", "1 "}, "--count"},
        {{"log", "COM1", "--every", "1", "--count", "0x10"}, "--count"},
        {{"log", "COM1", "--every", "1", "--count", "1e3"}, "--count"},
        {{"log", "COM1", "--every", "1", "--count", ""}, "--count"},
        {{"log", "COM1", "--every", "0x10"}, "--every"},
        {{"log", "COM1", "--every", "+2"}, "--every"},
        {{"log", "COM1", "--every", " 1"}, "--every"},
        {{"log", "COM1", "--every", "1e1"}, "--every"},
        {{"log", "COM1", "--every", "inf"}, "--every"},
        {{"log", "COM1", "--every", "nan"}, "--every"},
        {{"log", "COM1", "--every", "-1"}, "--every"},
        {{"log", "COM1", "--every", "99999999999"}, "--every"},
        // Below a tenth of a second a round cannot finish, and an adapter gone would flood the log.
        {{"log", "COM1", "--every", "0.000001"}, "--every"},
        {{"log", "COM1", "--every", "0.099"}, "--every"},
        {{"log", "COM1", "--every", "0.1"}, nullptr},
        {{"read", "COM1", "--retries", "+3"}, "--retries"},
        {{"read", "COM1", "--retries", "0x3"}, "--retries"},
        {{"read", "COM1", "--retries", "101"}, "--retries"},
    };
    for (const auto& c : cases) {
        const Arguments args = parse(c.words);
        if (!c.option) {
            EXPECT_EQ(args.error, "") << c.words.back();
            continue;
        }
        EXPECT_NE(args.error.find(c.option), std::string::npos) << c.words.back() << ": " << args.error;
        // The value is quoted exactly as typed, so " 1" must appear as « 1» with its space and an
        // empty value as «».
        EXPECT_NE(args.error.find(std::string("«") + c.words.back() + "»"), std::string::npos) << args.error;
    }
    EXPECT_EQ(parse({"log", "COM1", "--every", "0.5"}).log.periodUs, 500'000u);
    // The largest count must arrive digit for digit; a detour through a double would round it to
    // 2^64.
    EXPECT_EQ(parse({"log", "COM1", "--every", "1", "--count", "18446744073709551615"}).log.count,
              18446744073709551615u);
}

// Duplicates are dropped after the case is evened out, and the first appearance sets the order:
// four codes go in, and the first and third remain.
TEST(Arguments, ACodeGivenAgainIsOneDevice) {
    const Arguments args = parse(
        {"read", "COM1", "28FF112233440014", "28ff112233440014", "28FF1122334455F0", "28FF112233440014"});
    ASSERT_EQ(args.error, "");
    ASSERT_EQ(args.roms.size(), 2u);
    EXPECT_EQ(romText(args.roms[0]), "28FF112233440014");
    EXPECT_EQ(romText(args.roms[1]), "28FF1122334455F0");
}

// The name decides only when no --format is given, on whichever side of the command it stands.
// Endings .json and .jsonl mean JSON in either case, and other file names, even one with no
// ending, mean CSV. The name /dev/stdout counts as no file and keeps the table.
TEST(Arguments, ALogIntoAFileIsCsvOrJsonLinesByItsNameUnlessAFormatIsGiven) {
    const struct {
        std::vector<const char*> words;
        Format format;
    } cases[] = {
        {{"log", "COM1", "--every", "1", "--output", "t.csv"}, Format::csv},
        {{"log", "COM1", "--every", "1", "--output", "t.txt"}, Format::csv},
        {{"log", "COM1", "--every", "1", "--output", "t"}, Format::csv},
        {{"log", "COM1", "--every", "1", "--output", "t.json"}, Format::json},
        {{"log", "COM1", "--every", "1", "--output", "dir.d/T.JSONL"}, Format::json},
        {{"log", "COM1", "--every", "1", "--output", "t.json", "--format", "table"}, Format::table},
        {{"--format", "csv", "log", "COM1", "--every", "1", "--output", "t.jsonl"}, Format::csv},
        {{"log", "COM1", "--every", "1", "--output", "/dev/stdout"}, Format::table},
        {{"log", "COM1", "--every", "1"}, Format::table},
    };
    for (const auto& c : cases) {
        const Arguments args = parse(c.words);
        ASSERT_EQ(args.error, "");
        EXPECT_EQ(args.style.format, c.format) << c.words[5];
    }
}

// Each row expects a piece of the message, not the whole. The code ending in 15 differs from the
// valid one only in its last byte, and the message must name the right value, 14. The config row
// gives one ROM twice and still counts two, unlike read, which folds repeats.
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
        {{"read", "COM1", "--format", "xml"}, "неверное значение --format «xml»: нужно table, csv или json"},
        {{"read", "COM1", "--format"}, "не хватает значения --format"},
        {{"log", "COM1", "--every", "1", "--every", "2"}, "--every: дано 2, можно не больше 1"},
        {{"config", "COM1", "28FF112233440014", "28FF112233440014"}, "ROM: дано 2, можно не больше 1"},
        {{"read", "COM1", "--retries", "-1"}, "неверное значение"},
        {{"list", "COM1", "extra"}, "лишний аргумент: extra"},
        {{"frobnicate", "COM1"}, "frobnicate"},
        {{"read", "COM1", "--bogus"}, "--bogus"},
    };
    for (const auto& c : cases) {
        const Arguments args = parse(c.words);
        EXPECT_NE(args.error.find(c.has), std::string::npos) << args.error;
        // The message must hold no line break, so that it stays one line on the terminal.
        EXPECT_EQ(args.error.find('\n'), std::string::npos) << args.error;
    }
}

}  // namespace
}  // namespace zorvane::cli
