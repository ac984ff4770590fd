// Each family profile of the model against the table of what the study found: a master on the bare bus
// reads the ROM pattern, the power-up value, what Write Scratchpad keeps, byte 6 after a conversion, the
// conversion time by polling and what the EEPROM keeps through a power cycle.
#include "sim/sensor_profile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/ds18b20.h"
#include "tests/support/bus_master.h"
#include "tests/support/family_table.h"

namespace zorvane::testing {
namespace {

using sim::Ds18b20;

class SensorProfileTest : public ::testing::Test {
  protected:
    std::shared_ptr<Ds18b20> attach(const FamilyFacts& f, std::uint64_t serial = 0x0A11CE01) {
        const sim::SensorProfile* profile = sim::findSensorProfile(f.profile);
        EXPECT_NE(profile, nullptr) << f.profile;
        auto d = std::make_shared<Ds18b20>(sim::makeProfileRom(*profile, serial));
        d->setProfile(*profile);
        bus.detachAll();
        bus.attach(d);
        return d;
    }
    Ds18b20::Scratchpad read() {
        EXPECT_TRUE(master.skipRom());
        return master.readScratchpad();
    }
    void command(std::uint8_t c) {
        EXPECT_TRUE(master.skipRom());
        master.writeByte(c);
    }
    void write(std::uint8_t th, std::uint8_t tl, std::uint8_t config) {
        command(Ds18b20::kWriteScratchpad);
        for (auto b : {th, tl, config}) master.writeByte(b);
    }
    // Convert T, then read slots every 0.1 ms until the line is released: the time polled, in ms.
    double pollConversion() {
        command(Ds18b20::kConvertT);
        std::uint64_t ns = 0;
        while (!master.slot(true) && ns < 2'000'000'000) {
            bus.elapse(100'000);
            ns += 100'000;
        }
        return static_cast<double>(ns) / 1e6;
    }
    void copy() {
        command(Ds18b20::kCopyScratchpad);
        bus.elapse(10'000'000);
    }

    sim::Bus bus;
    Master master{bus};
};

TEST_F(SensorProfileTest, EveryProfileShowsItsFamilysTells) {
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.profile);
        auto d = attach(f);
        for (std::uint64_t serial : {0x1ull, 0x0A11CE01ull, 0xFFFFFFFFFFull}) {
            const auto rom = sim::makeProfileRom(d->profile(), serial);
            EXPECT_TRUE(f.romFits(rom)) << sim::formatRom(rom);
            EXPECT_TRUE(sim::romCrcValid(rom));
            EXPECT_EQ(genuineRom(rom), f.genuine) << sim::formatRom(rom);
        }

        auto pad = read();
        EXPECT_EQ(static_cast<std::int16_t>(pad[0] | pad[1] << 8), f.powerUpCount) << "power-up";
        EXPECT_EQ(pad[2], f.factoryTh);
        EXPECT_EQ(pad[3], f.factoryTl);
        EXPECT_EQ(pad[5], 0xFF);
        EXPECT_EQ(pad[7], f.byte7);
        EXPECT_EQ(sim::crc8(pad.data(), 9), 0);

        d->setTemperature(21.6875);  // LSB 0x5B: a genuine byte 6 is 0x10 - 0xB = 0x05
        const double ms12 = pollConversion();
        EXPECT_GE(ms12, f.conversionMinMs);
        EXPECT_LE(ms12, f.conversionMaxMs);
        pad = read();
        EXPECT_EQ(pad[0], 0x5B);
        EXPECT_EQ(pad[6], f.byte6StaysAt0C ? 0x0C : 0x05);

        const auto before = read();
        write(30, 10, 0x3F);  // 10 bits
        pad = read();
        EXPECT_EQ(pad[2], 30);
        EXPECT_EQ(pad[3], 10);
        EXPECT_EQ(pad[4], f.fixedAt12Bits ? 0x7F : 0x3F);
        EXPECT_EQ(pad[5], before[5]);
        EXPECT_EQ(pad[6], f.thirdWrittenByteInByte6 ? 0x3F : before[6]);
        EXPECT_EQ(pad[7], before[7]);
        EXPECT_EQ(sim::crc8(pad.data(), 9), 0);
        const double ms10 = pollConversion();
        if (f.fixedAt12Bits || f.sameTimeAtEveryResolution)
            EXPECT_NEAR(ms10, ms12, 0.2);
        else
            EXPECT_NEAR(ms10, ms12 / 4, 0.2);

        copy();
        d->powerGlitch();
        pad = read();
        EXPECT_EQ(pad[2], f.keepsSettingsThroughPowerCycle ? 30 : f.factoryTh) << "after a power cycle";
        EXPECT_EQ(pad[3], f.keepsSettingsThroughPowerCycle ? 10 : f.factoryTl);
    }
}

// The EEPROM that wears out keeps its eighth write and stores nothing after it; the others keep every one.
TEST_F(SensorProfileTest, AWornOutEepromKeepsItsLastGoodWrite) {
    for (const auto& f : kFamilies) {
        if (!f.keepsSettingsThroughPowerCycle) continue;
        SCOPED_TRACE(f.profile);
        auto d = attach(f);
        for (int n = 1; n <= 12; ++n) {
            write(static_cast<std::uint8_t>(n), 0, 0x7F);
            copy();
            d->powerGlitch();
            const int kept = f.eepromWrites > 0 && n > f.eepromWrites ? f.eepromWrites : n;
            EXPECT_EQ(read()[2], kept) << "write " << n;
            command(Ds18b20::kRecallE2);
            EXPECT_EQ(read()[2], kept) << "recall after write " << n;
        }
    }
}

// Volatile cells answer Recall with what was copied for as long as the part stays powered.
TEST_F(SensorProfileTest, VolatileSettingsRecallUntilThePowerGoes) {
    auto d = attach(kFamilies[4]);
    ASSERT_EQ(d->profile().eeprom, sim::EepromKind::volatileCells);
    write(40, 20, 0x5F);
    copy();
    write(0, 0, 0x7F);
    command(Ds18b20::kRecallE2);
    EXPECT_EQ(read()[2], 40);
    d->unplug();
    d->plugIn();
    EXPECT_EQ(read()[2], 0x55);
}

}  // namespace
}  // namespace zorvane::testing
