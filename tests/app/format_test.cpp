// The reading's text: fixed notation with one decimal, rounded as printf's "%.1f" rounds the single-
// precision value widened to double, and a point as decimal separator whatever locale is in force.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <string>

#include "app/cycle.h"
#include "tests/support/datasheet_table.h"

namespace zorvane::testing {
namespace {

std::string format(std::int16_t raw) {
    char buffer[16];
    return std::string(app::formatTemperature(raw, buffer));
}

std::string printfText(std::int16_t raw) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(static_cast<float>(raw) / 16.0f));
    return text;
}

TEST(FormatTemperature, DatasheetCountsShowTheirTexts) {
    for (const auto& c : kDatasheetTable) {
        EXPECT_EQ(format(static_cast<std::int16_t>(c.raw)), c.text) << std::hex << c.raw;
    }
}

// Quarter degrees such as 23.25 sit exactly halfway between two tenths; the extremes are the widest texts.
TEST(FormatTemperature, EveryCountRoundsAsPrintfInTheClassicLocale) {
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    for (int raw = INT16_MIN; raw <= INT16_MAX; ++raw) {
        const auto count = static_cast<std::int16_t>(raw);
        ASSERT_EQ(format(count), printfText(count)) << "raw " << raw;
    }
    EXPECT_EQ(format(INT16_MIN), "-2048.0");
    EXPECT_EQ(format(-1), "-0.1");
}

struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

class CommaLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
        for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "ru_RU"}) {
            if (std::setlocale(LC_ALL, name)) {
                cLocale = name;
                break;
            }
        }
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        std::locale::global(std::locale::classic());
    }
    const char* cLocale = nullptr;
};

TEST_F(CommaLocale, TheTextKeepsItsPoint) {
    if (cLocale) {
        EXPECT_EQ(printfText(0x0191), "25,1") << "the C locale " << cLocale << " is in force";
    } else {
        std::printf("no ru_RU locale installed: only the C++ global locale uses a comma\n");
    }
    EXPECT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');
    for (const auto& c : kDatasheetTable) {
        EXPECT_EQ(format(static_cast<std::int16_t>(c.raw)), c.text) << std::hex << c.raw;
    }
}

}  // namespace
}  // namespace zorvane::testing
