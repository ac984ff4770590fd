// The verdict on nine scratchpad bytes: only what a conversion can have measured becomes a reading, with
// the bits its resolution leaves undefined cleared; and the conversion time at each resolution.
#include "thermometer/scratchpad.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/datasheet_table.h"
#include "thermometer/resolution.h"

namespace zorvane::thermometer {
namespace {

// Hand-made scratchpads go through the verdict function here, first one failure or boundary at a
// time, then over the datasheet's temperatures; the tests after them check the resolution
// arithmetic and the names and texts of failures. This helper computes the CRC over the first
// eight bytes and overwrites the ninth, so a case meant to fail for its temperature or power-on
// state is not rejected for its CRC first. It works on a copy and leaves the caller's array alone.
Scratchpad withCrc(Scratchpad bytes) {
    bytes[8] = OneWireCrc8(bytes.data(), 8);
    return bytes;
}

TEST(Scratchpad, TakesOnlyWhatAConversionCanHaveMeasured) {
    // The temperature comes low byte first: 0x91, 0x01 is 0x0191, or 401 sixteenths, 25.0625 °C.
    const Scratchpad genuine = withCrc({0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0F, 0x10, 0});
    // 0x0550 is 1360 sixteenths, 85 °C. Byte 6 at 0x0C marks the power-on state; the measured 85
    // °C below differs from it in having 0x10 there.
    const Scratchpad powerOn = withCrc({0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0});
    Scratchpad badCrc = genuine;
    // One flipped CRC bit leaves a plausible temperature in place, so the rejection can come from
    // nothing but the CRC.
    badCrc[8] ^= 0x01;
    struct Case {
        const char* what;
        Scratchpad bytes;
        // Decides the power-on rows: the same bytes are a failure after a conversion of ours and a
        // reading of 0x0550 before one.
        bool convertedByUs;
        Failure failure;
        // Expected after the undefined bits are cleared: at 9 bits 0x0197 loses its low three and
        // becomes 0x0190, at 10 bits 0xFE6F loses two and becomes 0xFE6C. Rows that fail hold 0,
        // which is not compared.
        std::int16_t count;
    } cases[] = {
        {"a reading", genuine, true, Failure::none, 0x0191},
        {"a bad CRC", badCrc, true, Failure::badCrc, 0},
        {"all zero, whose CRC holds", Scratchpad{}, true, Failure::busLow, 0},
        {"all ones", Scratchpad{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false,
         Failure::noAnswer, 0},
        {"the power-on value after our conversion", powerOn, true, Failure::powerOn, 0},
        {"the power-on value before any conversion of ours", powerOn, false, Failure::none, 0x0550},
        {"a measured 85 °C", withCrc({0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x10, 0x10, 0}), true,
         Failure::none, 0x0550},
        {"127.94 °C of a failed conversion", withCrc({0xFF, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0x01, 0x10, 0}),
         false, Failure::outOfRange, 0},
        {"one count below -55 °C", withCrc({0x8F, 0xFC, 0x4B, 0x46, 0x7F, 0xFF, 0x01, 0x10, 0}), true,
         Failure::outOfRange, 0},
        {"9 bits leave the low three undefined", withCrc({0x97, 0x01, 0x4B, 0x46, 0x1F, 0xFF, 0x09, 0x10, 0}),
         true, Failure::none, 0x0190},
        {"10 bits, a negative count", withCrc({0x6F, 0xFE, 0x4B, 0x46, 0x3F, 0xFF, 0x01, 0x10, 0}), true,
         Failure::none, static_cast<std::int16_t>(0xFE6C)},
    };
    for (const auto& c : cases) {
        const ScratchpadVerdict verdict = judgeScratchpad(c.bytes, c.convertedByUs);
        EXPECT_EQ(verdict.failure, c.failure) << c.what;
        if (c.failure == Failure::none) {
            EXPECT_EQ(verdict.count, c.count) << c.what;
        }
        // The configuration byte is the device's own only when the CRC held over what a device sent.
        const bool deviceBytes =
            c.failure == Failure::none || c.failure == Failure::powerOn || c.failure == Failure::outOfRange;
        // The all-zero row is the exception to plain arithmetic: its CRC matches, yet it must
        // count as not held.
        EXPECT_EQ(verdict.crcHeld(), deviceBytes) << c.what;
    }
}

TEST(Scratchpad, EveryDatasheetTemperatureIsAReadingOfItsCount) {
    for (const auto& row : testing::kDatasheetTable) {
        const auto raw = row.raw;
        // Byte 6 follows from the count's low four bits: 0x0191 gives 0x10 - 1 = 0x0F. A raw value
        // of 0x0550 gives 0x10, not 0x0C, so 85 °C passes as measured although the verdict is told
        // that we converted.
        const Scratchpad bytes =
            withCrc({static_cast<std::uint8_t>(raw & 0xFF), static_cast<std::uint8_t>(raw >> 8), 0x4B, 0x46,
                     0x7F, 0xFF, static_cast<std::uint8_t>(0x10 - (raw & 0x0F)), 0x10, 0});
        const ScratchpadVerdict verdict = judgeScratchpad(bytes, true);
        EXPECT_TRUE(verdict.reading()) << row.celsius;
        EXPECT_EQ(verdict.count, static_cast<std::int16_t>(raw)) << row.celsius;
    }
}

TEST(Resolution, FollowsTheConfigurationByteAndBoundsTheConversion) {
    // Bits 5 and 6 of the configuration byte hold the resolution minus 9: 0x5F has 2 there, hence
    // 11 bits. Each bit fewer halves the time, from 750 ms down to 93.75 ms.
    const struct {
        std::uint8_t config;
        int bits;
        std::uint32_t datasheetUs;
    } cases[] = {{0x1F, 9, 93'750}, {0x3F, 10, 187'500}, {0x5F, 11, 375'000}, {0x7F, 12, 750'000}};
    for (const auto& c : cases) {
        EXPECT_EQ(resolutionFromConfig(c.config), c.bits);
        EXPECT_EQ(conversionTimeUs(c.bits), c.datasheetUs);
        // Half again for a slow part and a late wake-up.
        EXPECT_EQ(conversionBoundUs(c.bits), c.datasheetUs * 3 / 2);
    }
}

TEST(Failure, EveryFailureHasAMachineNameAndAText) {
    // A list kept by hand: a new failure value is checked here once it is added. Failure::none
    // stays out, being no failure.
    const Failure all[] = {Failure::notThermometer,   Failure::noPort,  Failure::noResponse,
                           Failure::exchange,         Failure::badCrc,  Failure::busLow,
                           Failure::noAnswer,         Failure::powerOn, Failure::outOfRange,
                           Failure::conversionTimeout};
    std::set<std::string> reasons;
    for (Failure f : all) {
        const std::string reason = failureReason(f);
        // The insertion reports false for a name already in the set, so two failures sharing one
        // name are caught.
        EXPECT_TRUE(reasons.insert(reason).second) << reason;
        for (char ch : reason) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << reason;
        EXPECT_STRNE(failureText(f), "") << reason;
    }
    // A missing port must read the same here as in the text of the OneWire call's own error.
    EXPECT_STREQ(failureText(Failure::noPort), OneWireErrorText(OW_ERR_NO_PORT));
    EXPECT_EQ(failureOfLinkStatus(OW_ERR_NO_RESPONSE), Failure::noResponse);
    // No response keeps a failure of its own, while a speed error is reported as a general
    // exchange failure.
    EXPECT_EQ(failureOfLinkStatus(OW_ERR_SPEED), Failure::exchange);
}

}  // namespace
}  // namespace zorvane::thermometer
