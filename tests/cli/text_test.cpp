// The texts zorvane-cli turns values into and back: ROM codes, temperatures, times, and the verdict on nine
// scratchpad bytes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "onewire/onewire.h"
#include "tests/support/datasheet_table.h"
#include "tools/cli/rom_text.h"
#include "tools/cli/scratchpad_check.h"
#include "tools/cli/temperature_text.h"
#include "tools/cli/time_text.h"

namespace zorvane::cli {
namespace {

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
        EXPECT_NE(parsed.error.find(c.errorHas), std::string::npos) << c.text << ": " << parsed.error;
        if (c.valid) {
            EXPECT_EQ(romText(parsed.rom), "28FF112233440014");
        }
    }
}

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
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), row.celsius) << text;
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        if (text.find(".") != std::string::npos) {
            EXPECT_NE(text.back(), '0') << text;
        }
    }
}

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

Scratchpad withCrc(Scratchpad bytes) {
    bytes[8] = OneWireCrc8(bytes.data(), 8);
    return bytes;
}

TEST(ScratchpadCheck, TakesOnlyWhatAConversionCanHaveMeasured) {
    const Scratchpad genuine = withCrc({0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0F, 0x10, 0});
    Scratchpad badCrc = genuine;
    badCrc[8] ^= 0x01;
    struct Case {
        const char* what;
        Scratchpad bytes;
        ScratchpadVerdict verdict;
        std::int16_t count;
    } cases[] = {
        {"a reading", genuine, ScratchpadVerdict::reading, 0x0191},
        {"a bad CRC", badCrc, ScratchpadVerdict::badCrc, 0},
        {"all zero, whose CRC holds", Scratchpad{}, ScratchpadVerdict::allZero, 0},
        {"all ones", Scratchpad{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         ScratchpadVerdict::allOnes, 0},
        {"the power-on value", withCrc({0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0}),
         ScratchpadVerdict::powerOn, 0x0550},
        {"a measured 85 °C", withCrc({0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x10, 0x10, 0}),
         ScratchpadVerdict::reading, 0x0550},
        {"127.94 °C of a failed clone", withCrc({0xFF, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0x01, 0x10, 0}),
         ScratchpadVerdict::outOfRange, 0x07FF},
        {"9 bits leave the low three undefined", withCrc({0x97, 0x01, 0x4B, 0x46, 0x1F, 0xFF, 0x09, 0x10, 0}),
         ScratchpadVerdict::reading, 0x0190},
    };
    for (const auto& c : cases) {
        const ScratchpadCheck check = checkScratchpad(c.bytes);
        EXPECT_EQ(check.verdict, c.verdict) << c.what;
        if (c.verdict == ScratchpadVerdict::reading) {
            EXPECT_EQ(check.count, c.count) << c.what;
        }
    }
}

TEST(ScratchpadCheck, ResolutionAndConversionTimeFollowTheConfigurationByte) {
    const std::pair<std::uint8_t, int> configs[] = {{0x1F, 9}, {0x3F, 10}, {0x5F, 11}, {0x7F, 12}};
    for (auto [config, bits] : configs) {
        EXPECT_EQ(resolutionFromConfig(config), bits);
        EXPECT_EQ(conversionTimeUs(bits), 750'000u >> (12 - bits));
    }
}

}  // namespace
}  // namespace zorvane::cli
