// The texts zorvane-cli turns values into and back: ROM codes, temperatures and times.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/iso_time.h"
#include "onewire/onewire.h"
#include "tests/support/datasheet_table.h"
#include "tools/cli/rom_text.h"
#include "tools/cli/temperature_text.h"

namespace zorvane::cli {
namespace {

// Bad codes cover a wrong CRC, 15 and 17 digits, a letter past F, empty text, and a plus sign,
// which a general number parser could let through.
TEST(RomText, ParsesEitherCaseAndNamesTheRightCrcOfABadOne) {
    struct Case {
        const char* text;
        bool valid;
        const char* errorHas;
    } cases[] = {
        {"28FF112233440014", true, ""},
        {"28ff112233440014", true, ""},
        {"28FF112233440015", false, "должен быть 14 (28FF112233440014)"},
        {"28FF11223344001", false, "16 шестнадцатеричных цифр"},
        {"28FF1122334400144", false, "16 шестнадцатеричных цифр"},
        {"28FF11223344001G", false, "0-9 и A-F"},
        {"", false, "16 шестнадцатеричных цифр"},
        {"+8FF112233440014", false, "0-9 и A-F"},
    };
    for (const auto& c : cases) {
        const RomParse parsed = parseRom(c.text);
        EXPECT_EQ(parsed.error.empty(), c.valid) << c.text;
        // Valid cases carry an empty errorHas, which find locates at 0 in any string, so one check
        // serves both kinds.
        EXPECT_NE(parsed.error.find(c.errorHas), std::string::npos) << c.text << ": " << parsed.error;
        if (c.valid) {
            // Lower-case input comes back in upper case, so a code has one printed form.
            EXPECT_EQ(romText(parsed.rom), "28FF112233440014");
        }
    }
}

// A count is a sixteenth of a degree: 0x0191 is 401, and 401 / 16 = 25.0625 °C, or 401 * 9 / 80 +
// 32 = 77.1125 °F. Count -1 checks that the minus survives when the whole part is 0.
TEST(TemperatureText, IsTheShortestExactDecimalOfTheCount) {
    struct Case {
        std::int16_t count;
        const char* celsius;
        const char* fahrenheit;
    } cases[] = {
        {0x0191, "25.0625", "77.1125"}, {static_cast<std::int16_t>(0xFF5E), "-10.125", "13.775"},
        {0x0550, "85", "185"},          {0, "0", "32"},
        {-1, "-0.0625", "31.8875"},     {0x07D0, "125", "257"},
        {-880, "-55", "-67"},           {-285, "-17.8125", "-0.0625"},
        {0x0008, "0.5", "32.9"},        {-8, "-0.5", "31.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(celsiusText(c.count), c.celsius) << c.count;
        EXPECT_EQ(fahrenheitText(c.count), c.fahrenheit) << c.count;
    }
}

TEST(TemperatureText, GivesEveryDatasheetTemperatureExactly) {
    for (const auto& row : testing::kDatasheetTable) {
        const std::string text = celsiusText(static_cast<std::int16_t>(row.raw));
        // Sixteenths are exact in a double, so plain equality is right here and a rounded digit
        // would fail.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), row.celsius) << text;
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        // Only a fraction may not end in 0; whole numbers such as 0 do so rightly.
        if (text.find(".") != std::string::npos) {
            EXPECT_NE(text.back(), '0') << text;
        }
    }
}

// 2024 has a 29 February and 2100 has none, though it divides by 4. Second -1 must fall on the
// last day of 1969.
TEST(TimeText, IsIsoUtcToTheSecondAcrossLeapDaysAndTheEpoch) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},          {1798086672, "2026-12-24T04:31:12Z"},
        {1709251199, "2024-02-29T23:59:59Z"}, {-1, "1969-12-31T23:59:59Z"},
        {4107542400, "2100-03-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(isoUtcText(c.seconds), c.text);
}

// Division that cuts towards zero would put -1 ms in second 0; rounding down gives second -1 with
// .999. At -1000 the division is exact, so the second is still -1 and not -2.
TEST(TimeText, ToTheMillisecondRoundsDownAlsoBefore1970) {
    const struct {
        std::int64_t ms;
        const char* text;
        std::int64_t second;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z", 0},
        {1'798'086'672'999, "2026-12-24T04:31:12.999Z", 1'798'086'672},
        {-1, "1969-12-31T23:59:59.999Z", -1},
        {-1000, "1969-12-31T23:59:59.000Z", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isoUtcMsText(c.ms), c.text);
        EXPECT_EQ(secondsOf(c.ms), c.second) << c.ms;
    }
}

}  // namespace
}  // namespace zorvane::cli
