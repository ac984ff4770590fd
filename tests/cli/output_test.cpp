// What the rows look like in each format, and the header rule of the log's output file.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/scratch_dir.h"
#include "tools/cli/output_file.h"
#include "tools/cli/row_format.h"

namespace zorvane::cli {
namespace {

// 2026-12-24T04:31:12.987Z: whole seconds are the second the reading was taken in, never rounded up.
constexpr std::int64_t kTimeMs = 1'798'086'672'987;

// The count is in sixteenths of a degree Celsius: 0x0191 is 401, and 401 / 16 = 25.0625. The error
// keeps its default, which the rows show as an empty CSV field or a JSON null.
Reading reading(std::int16_t count) {
    Reading r;
    r.rom = parseRom("28FF112233440014").rom;
    r.count = count;
    r.timeMs = kTimeMs;
    return r;
}

// The count is never set here, so a row built from this must leave its value empty or null because
// of the error, not print a default as a temperature.
Reading failure(const std::string& error) {
    Reading r;
    r.rom = parseRom("28FF112233440014").rom;
    r.error = error;
    r.timeMs = kTimeMs;
    return r;
}

TEST(RowFormat, CsvHasItsHeaderAnEmptyValueOnAnErrorAndQuotesPerRfc4180) {
    const RowStyle csv{Format::csv, false};
    EXPECT_EQ(readingHeader(csv), "time,rom,celsius,error\r\n");
    EXPECT_EQ(readingHeader({Format::csv, true}), "time,rom,fahrenheit,error\r\n");
    // The time ends in .987 s, yet the row says :12, so the fraction is dropped. In Fahrenheit the
    // same count gives 25.0625 × 9 / 5 + 32 = 77.1125, with no digit lost.
    EXPECT_EQ(readingRow(csv, reading(0x0191)), "2026-12-24T04:31:12Z,28FF112233440014,25.0625,\r\n");
    EXPECT_EQ(readingRow({Format::csv, true}, reading(0x0191)),
              "2026-12-24T04:31:12Z,28FF112233440014,77.1125,\r\n");
    // Spaces, apostrophes and Cyrillic do not call for quotes; a comma, a double quote or a line
    // break does. Inside the quotes each double quote is doubled, and the line feed stays as it
    // is.
    EXPECT_EQ(readingRow(csv, failure("Нет ответа от '1-Wire' устройств")),
              "2026-12-24T04:31:12Z,28FF112233440014,,Нет ответа от '1-Wire' устройств\r\n");
    EXPECT_EQ(readingRow(csv, failure("a, \"b\"\nc")),
              "2026-12-24T04:31:12Z,28FF112233440014,,\"a, \"\"b\"\"\nc\"\r\n");
}

TEST(RowFormat, PreciseTimesCarryTheMillisecondInCsvAndJson) {
    EXPECT_EQ(readingRow({Format::csv, false, true}, reading(0x0191)),
              "2026-12-24T04:31:12.987Z,28FF112233440014,25.0625,\r\n");
    Reading early = failure("Ошибка обмена данными");
    // 4 ms past the second: the fraction must be padded to .004, since an unpadded .4 would read
    // as 400 ms.
    early.timeMs = 1'798'086'672'004;
    const auto row = nlohmann::json::parse(readingRow({Format::json, false, true}, early));
    EXPECT_EQ(row["time"], "2026-12-24T04:31:12.004Z");
    EXPECT_TRUE(row["celsius"].is_null());
}

TEST(RowFormat, JsonLinesCarryTheExactNumberAndANullError) {
    const RowStyle json{Format::json, false};
    EXPECT_EQ(readingHeader(json), "");
    // Compared as text, not parsed, to pin the order of the keys, the form of the number and the
    // bare line feed that ends a JSON row where CSV has CR LF.
    EXPECT_EQ(readingRow(json, reading(0x0191)),
              R"({"time":"2026-12-24T04:31:12Z","rom":"28FF112233440014","celsius":25.0625,"error":null})"
              "\n");
    // 0x0550 is 1360, and 1360 / 16 is exactly 85: a whole number is written without a decimal
    // part.
    EXPECT_EQ(readingRow(json, reading(0x0550)).find(R"("celsius":85,)") != std::string::npos, true);
    const auto failed = nlohmann::json::parse(readingRow(json, failure("Ошибка обмена данными")));
    EXPECT_TRUE(failed["celsius"].is_null());
    EXPECT_EQ(failed["error"], "Ошибка обмена данными");
    // -162 / 16 = -10.125 °C, which is 13.775 °F. Comparing the dumped text also catches a
    // rounding tail from binary arithmetic, and the key changes with the unit so that the two
    // scales cannot be mixed up.
    const auto fahrenheit = nlohmann::json::parse(readingRow({Format::json, true}, reading(-162)));
    EXPECT_EQ(fahrenheit["fahrenheit"].dump(), "13.775");
    EXPECT_FALSE(fahrenheit.contains("celsius"));
}

// The character column at which `needle` starts in `line` (UTF-8 counted as characters).
std::size_t column(const std::string& line, const std::string& needle) {
    // A needle that is not in the line gives npos, so the whole line is measured and no error is
    // raised.
    const std::string before = line.substr(0, line.find(needle));
    std::size_t width = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "ошибка" is 12 bytes but
    // counts as 6.
    for (unsigned char c : before) width += (c & 0xC0) != 0x80;
    return width;
}

TEST(RowFormat, TableColumnsLineUpWhateverTheValueAndTheCyrillic) {
    const RowStyle table{Format::table, false};
    const std::string header = readingHeader(table);
    // Values of different widths, 25.0625, -55 (-880 / 16) and 0, and an error row with no value
    // at all.
    const std::string rows[] = {readingRow(table, reading(0x0191)), readingRow(table, reading(-880)),
                                readingRow(table, reading(0)), readingRow(table, failure("Нет данных"))};
    for (const auto& row : rows) {
        EXPECT_EQ(column(row, "28FF"), column(header, "ROM")) << row;
        EXPECT_EQ(row.back(), '\n');
    }
    // Temperatures are right-aligned: rows without an error end in the same column.
    EXPECT_EQ(column(rows[0], "\n"), column(rows[1], "\n"));
    EXPECT_EQ(column(rows[0], "\n"), column(rows[2], "\n"));
    // The two spaces belong to the needle: the temperature column ends where the gap before the
    // error heading begins.
    EXPECT_EQ(column(rows[0], "\n"), column(header, "  ошибка"));
    EXPECT_EQ(column(rows[3], "Нет данных"), column(header, "ошибка"));
}

TEST(RowFormat, DevicesListFamilyPowerAndResolution) {
    DeviceInfo thermometer{parseRom("28FF112233440014").rom, true, 12, ""};
    DeviceInfo other{};
    other.rom = {0x01, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x00, 0x00};
    // The ROM's first byte is the family code, 0x28 here.
    EXPECT_EQ(deviceRow(Format::csv, thermometer), "28FF112233440014,0x28,parasite,12,\r\n");
    // Skips the 16 hex digits of the 8-byte ROM. Power and resolution stay empty for this family,
    // although the zeroed struct holds false and 0, which must not be shown as facts about the
    // device.
    EXPECT_EQ(deviceRow(Format::csv, other).substr(16), ",0x01,,,\r\n");
    const std::string table = deviceRow(Format::table, thermometer);
    EXPECT_NE(table.find("0x28 DS18B20"), std::string::npos);
    EXPECT_NE(table.find("паразитное"), std::string::npos);
    EXPECT_NE(table.find("12 бит"), std::string::npos);
    const auto json = nlohmann::json::parse(deviceRow(Format::json, other));
    EXPECT_EQ(json["family"], "0x01");
    EXPECT_TRUE(json["power"].is_null());
}

class OutputFileTest : public ::testing::Test {
  protected:
    // Replaces the whole file. Binary mode keeps CR LF as given, and the temporary stream closes
    // at the end of the statement, before the file is opened again.
    void put(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
    std::string contents() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Opens and closes the file on each call, as separate runs of the log would. A refused file
    // gives false without a write.
    bool append(const std::string& header, const std::string& row) const {
        OutputOpen opened = openOutput(path, header);
        return opened.sink && opened.sink->write(row);
    }

    // Must stay above path, whose initializer uses it: members are initialized in the order of
    // declaration.
    testing::ScratchDir dir;
    std::string path = dir.file("log.csv");
};

TEST_F(OutputFileTest, NewOrEmptyFileGetsTheHeaderAndAMatchingOneIsAppendedTo) {
    const std::string header = "time,rom,celsius,error\r\n";
    ASSERT_TRUE(append(header, "row1\r\n"));
    ASSERT_TRUE(append(header, "row2\r\n"));
    EXPECT_EQ(contents(), header + "row1\r\nrow2\r\n");
    put("");
    ASSERT_TRUE(append(header, "row3\r\n"));
    EXPECT_EQ(contents(), header + "row3\r\n");
    // A header written with bare line feeds by another program is still this header.
    put("time,rom,celsius,error\nold\n");
    ASSERT_TRUE(append(header, "row4\r\n"));
    // The old lines keep their bare line feeds; only the new row ends in CR LF.
    EXPECT_EQ(contents(), "time,rom,celsius,error\nold\nrow4\r\n");
}

TEST_F(OutputFileTest, ADifferentHeaderIsRefusedAndTheFileLeftAlone) {
    const struct {
        const char* existing;
        std::string header;
    } cases[] = {
        {"time,rom,fahrenheit,error\r\n1\r\n", "time,rom,celsius,error\r\n"},
        {"notes\n", "time,rom,celsius,error\r\n"},
        {"time,rom,celsius,error\r\n", ""},  // JSON Lines onto a CSV log
    };
    for (const auto& c : cases) {
        put(c.existing);
        const OutputOpen opened = openOutput(path, c.header);
        EXPECT_FALSE(opened.sink) << c.existing;
        EXPECT_NE(opened.error.find(path), std::string::npos);
        // A refusal must not truncate the file or add to it.
        EXPECT_EQ(contents(), c.existing);
    }
}

TEST_F(OutputFileTest, ALastLineWithoutItsEndIsCutOffAndSaidSo) {
    const std::string header = "time,rom,celsius,error\r\n";
    const std::string whole = header + "2026-12-24T04:31:12Z,28FF112233440014,21.5,\r\n";
    const struct {
        std::string existing;
        std::string header;
        std::string after;  // the file once the new row is in
        // Whether a notice naming the file is expected; an intact file must give none.
        bool cut;
    } cases[] = {
        {whole + "2026-12-24T04:31:13Z,28FF1122", header, whole + "row\r\n", true},
        {whole + "2026-12-24T04:31:13Z,28FF112233440014,21.5,\r", header, whole + "row\r\n", true},
        {whole, header, whole + "row\r\n", false},
        // The header itself cut short: the file was new.
        {"time,rom,cel", header, header + "row\r\n", true},
        {"{\"time\":\"2026-12-24T04:31:12Z\"}\n{\"time\":\"20", "",
         "{\"time\":\"2026-12-24T04:31:12Z\"}\nrow\r\n", true},
        {"{\"time\":\"20", "", "row\r\n", true},
    };
    for (const auto& c : cases) {
        put(c.existing);
        OutputOpen opened = openOutput(path, c.header);
        // Stops here on a refusal, because the sink is dereferenced below.
        ASSERT_TRUE(opened.sink) << c.existing << ": " << opened.error;
        EXPECT_EQ(opened.notice.empty(), !c.cut) << c.existing << ": " << opened.notice;
        EXPECT_EQ(opened.notice.find(path) != std::string::npos, c.cut) << opened.notice;
        ASSERT_TRUE(opened.sink->write("row\r\n"));
        // Closes the file before it is read back, so the comparison sees its final state.
        opened.sink.reset();
        EXPECT_EQ(contents(), c.after) << c.existing;
    }
}

TEST_F(OutputFileTest, AFileNotOfThisLogIsLeftAloneEvenWithoutALineEnd) {
    // An unfinished line is cut only if it could be the start of this log's own. "notes" is not a
    // beginning of the header, the second text runs on past it, and "[1,2" does not open as a JSON
    // row does. Each is tried as a CSV log and, with the empty header, as JSON Lines.
    for (const char* existing : {"notes", "time,rom,celsius,error,extra", "[1,2"}) {
        put(existing);
        for (const std::string header : {"time,rom,celsius,error\r\n", ""}) {
            const OutputOpen opened = openOutput(path, header);
            EXPECT_FALSE(opened.sink) << existing;
            EXPECT_EQ(contents(), existing);
        }
    }
}

TEST_F(OutputFileTest, AFolderIsRefused) {
    const OutputOpen opened = openOutput(dir.file(""), "time,rom,celsius,error\r\n");
    EXPECT_FALSE(opened.sink);
    // The caller needs a reason to show, not just a missing sink.
    EXPECT_FALSE(opened.error.empty());
}

}  // namespace
}  // namespace zorvane::cli
