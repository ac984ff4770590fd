// zorvane-cli's config and alarms as a process against zorvane-sim on a pseudo-terminal, for every family
// profile: the settings written, read back, kept in EEPROM and seen again after a power cycle of the
// simulated sensor only where the family has an EEPROM; a --persist cut at one step by the simulator's
// faults; the devices in alarm in every format; and the usage errors and device failures with their exit
// status.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/family_table.h"
#include "tests/support/sim_child.h"
#include "tests/support/text_lines.h"

namespace zorvane::testing {
namespace {

using Finished = ChildProcess::Finished;

// The arguments come by value, so putting the program's path in front leaves the caller's list
// alone. Each call is a process of its own, which means a setting seen by a later call was read
// from the simulated device and not remembered by the tool. 60 seconds is the limit given for one
// run.
Finished cli(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVANE_CLI_PROGRAM);
    return ChildProcess::run(args, std::chrono::seconds(60));
}

// The ROM codes on the simulator's bus, in search order, as `list` prints them.
std::vector<std::string> romsOn(const SimChild& sim) {
    // The exit status is not checked here: a list that fails with no output gives an empty vector,
    // which the callers catch by its size or by the throw of at(0).
    std::vector<std::string> roms;
    const auto lines = linesOf(cli({"list", sim.ptyPath(), "--format", "csv"}).stdoutText);
    for (std::size_t i = 1; i < lines.size(); ++i) roms.push_back(lines[i].substr(0, 16));
    return roms;
}

// Runs config in JSON and returns its single line parsed. With no settings given it only reads,
// which is how the tests look at a device after something has happened to it.
nlohmann::json configJson(const SimChild& sim, const std::string& rom, std::vector<std::string> settings = {},
                          int exitCode = 0) {
    std::vector<std::string> args{"config", sim.ptyPath(), rom, "--format", "json"};
    args.insert(args.end(), settings.begin(), settings.end());
    const Finished run = cli(args);
    EXPECT_EQ(run.exitCode, exitCode) << run.stderrText;
    const auto lines = linesOf(run.stdoutText);
    // A null result compares unequal to any expected object, so a run that printed nothing or too
    // much fails the caller's check instead of throwing in the parser.
    if (lines.size() != 1) return nullptr;
    return nlohmann::json::parse(lines[0]);
}

// Each profile goes through the same steps on a fresh simulator: write with --persist, take the
// power away in two ways, and read back after each. Nothing is written in between, so the last
// read also shows that the stored copy outlives a second loss of power.
TEST(CliSettings, PersistedSettingsSurviveAPowerCycleOnlyWhereTheProfileHasAnEeprom) {
    for (const auto& family : kFamilies) {
        SCOPED_TRACE(family.profile);
        SimChild sim({"--sensor", std::string("temp=20,profile=") + family.profile});
        ASSERT_TRUE(sim.ready());
        const auto roms = romsOn(sim);
        ASSERT_EQ(roms.size(), 1u);
        // 11 bits differs from the factory's 12, so a lost setting shows. A family fixed at 12
        // bits would fail the write itself, so for it only the alarm limits can tell kept from
        // lost.
        const std::string resolution = family.fixedAt12Bits ? "12" : "11";
        const auto written =
            configJson(sim, roms[0],
                       {"--resolution", resolution, "--alarm-low", "-10", "--alarm-high", "30", "--persist"});
        // The whole object is compared, so a missing or an additional key fails as well as a wrong
        // value.
        const nlohmann::json wanted = {{"rom", roms[0]},
                                       {"resolution", std::stoi(resolution)},
                                       {"alarm_low", -10},
                                       {"alarm_high", 30},
                                       {"parasite", false}};
        EXPECT_EQ(written, wanted);

        ASSERT_EQ(sim.control("glitch 1"), "ok");
        // The limits are signed bytes: a table value of 0xC9 has to be expected as -55, not 201.
        const nlohmann::json factory = {{"rom", roms[0]},
                                        {"resolution", 12},
                                        {"alarm_low", static_cast<std::int8_t>(family.factoryTl)},
                                        {"alarm_high", static_cast<std::int8_t>(family.factoryTh)},
                                        {"parasite", false}};
        EXPECT_EQ(configJson(sim, roms[0]), family.keepsSettingsThroughPowerCycle ? wanted : factory);

        ASSERT_EQ(sim.control("unplug 1"), "ok");
        ASSERT_EQ(sim.control("replug 1"), "ok");
        EXPECT_EQ(configJson(sim, roms[0]), family.keepsSettingsThroughPowerCycle ? wanted : factory)
            << "unplugged and plugged in again";
    }
}

// Without --persist a power cycle takes the settings away on every family.
TEST(CliSettings, SettingsWrittenWithoutPersistAreGoneAfterAPowerCycle) {
    // This profile does take --persist, so the loss below comes from leaving the option out and
    // not from a family that cannot keep settings.
    SimChild sim({"--sensor", "temp=20,profile=A1"});
    ASSERT_TRUE(sim.ready());
    const auto rom = romsOn(sim).at(0);
    const Finished table = cli({"config", sim.ptyPath(), rom, "--resolution", "9", "--alarm-high", "99"});
    EXPECT_EQ(table.exitCode, 0) << table.stderrText;
    for (const char* text :
         {"разрешение        9 бит", "верхний предел    99 °C", "питание           внешнее"})
        EXPECT_NE(table.stdoutText.find(text), std::string::npos) << table.stdoutText;
    ASSERT_EQ(sim.control("glitch 1"), "ok");
    const auto after = configJson(sim, rom);
    // 12 bits and 75 are what the EEPROM still held; the 9 and 99 reached only the volatile copy.
    EXPECT_EQ(after["resolution"], 12);
    EXPECT_EQ(after["alarm_high"], 75);
}

// Exit 1 means the device did not do what was asked, as against 2 for a request that is wrong in
// itself. Three causes are tried: an EEPROM that stops keeping, a resolution that cannot change,
// and parasite power.
TEST(CliSettings, ADeviceThatDoesNotKeepOrTakeItsSettingsFailsWithExitOne) {
    SimChild sim({"--sensor", "temp=20,profile=C", "--sensor", "temp=20,profile=A1,parasite"});
    ASSERT_TRUE(sim.ready());
    const auto roms = romsOn(sim);
    ASSERT_EQ(roms.size(), 2u);
    // The bus search decides the order of the codes, not the order of the --sensor arguments, so
    // the clone is known by the start of its ROM.
    const std::string clone = roms[0].starts_with("28FF64") ? roms[0] : roms[1];
    const std::string parasitic = clone == roms[0] ? roms[1] : roms[0];

    // Eight persisted writes succeed, with limits 31 to 38, and use up what this profile's EEPROM
    // accepts.
    for (int n = 1; n <= 8; ++n)
        ASSERT_EQ(cli({"config", sim.ptyPath(), clone, "--alarm-high", std::to_string(30 + n), "--persist"})
                      .exitCode,
                  0)
            << "write " << n;
    // 50 differs from the 38 stored last, so an old value left in place cannot pass for a
    // successful write.
    const Finished ninth = cli({"config", sim.ptyPath(), clone, "--alarm-high", "50", "--persist"});
    EXPECT_EQ(ninth.exitCode, 1);
    EXPECT_NE(ninth.stderrText.find("устройство не сохранило настройки"), std::string::npos)
        << ninth.stderrText;

    // No --persist here: the failure is about the resolution alone, and the message names both the
    // one in force and the one asked for.
    const Finished fixed = cli({"config", sim.ptyPath(), clone, "--resolution", "9"});
    EXPECT_EQ(fixed.exitCode, 1);
    EXPECT_NE(fixed.stderrText.find("12 бит вместо 9"), std::string::npos) << fixed.stderrText;

    // Only storing is refused for its power supply; the read that follows still works and reports
    // the device as parasitic.
    const Finished parasite = cli({"config", sim.ptyPath(), parasitic, "--alarm-low", "1", "--persist"});
    EXPECT_EQ(parasite.exitCode, 1);
    EXPECT_NE(parasite.stderrText.find("паразитное"), std::string::npos) << parasite.stderrText;
    EXPECT_EQ(configJson(sim, parasitic)["parasite"], true);
}

// A --persist cut at one step by a fault of the simulator: the message says what the scratchpad and the
// EEPROM hold, and the device shows it, before a power cycle (the scratchpad) and after it (the EEPROM).
TEST(CliSettings, APersistCutAtOneStepLeavesTheOldOrTheNewSettingsAndSaysWhich) {
    const nlohmann::json inForce = {{"resolution", 11}, {"alarm_low", 5}, {"alarm_high", 40}};
    const nlohmann::json factory = {{"resolution", 12}, {"alarm_low", 70}, {"alarm_high", 75}};
    const nlohmann::json asked = {{"resolution", 10}, {"alarm_low", -10}, {"alarm_high", 30}};
    const struct Case {
        const char* fault;  // armed on sensor 1 just before the command
        int exitCode;
        const char* says;
        const nlohmann::json* shown;  // null: no settings printed
        const nlohmann::json& scratchpad;
        const nlohmann::json& eeprom;
    } cases[] = {
        // The third scratchpad read is the one after Recall; 800 ms outlast its tries, not the put-back's.
        {"read 3 silent 800", 1,
         "чтение EEPROM: Ошибка обмена данными; настройки не изменены ни в блокноте, ни в EEPROM", &inForce,
         inForce, factory},
        {"copy every glitch", 1,
         "устройство перезапускалось: у него пропадало питание; новые настройки действуют до отключения "
         "питания, EEPROM хранит прежние",
         &asked, asked, factory},
        {"recall 2 silent 800", 0, "настройки сохранены в EEPROM", &asked, asked, asked},
        {"recall 2 silent forever", 1,
         "проверка EEPROM: Ошибка обмена данными; какие настройки действуют и что хранит EEPROM, проверить "
         "не удалось",
         nullptr, asked, asked},
    };
    const auto settingsOf = [](const nlohmann::json& shown) {
        return nlohmann::json{{"resolution", shown["resolution"]},
                              {"alarm_low", shown["alarm_low"]},
                              {"alarm_high", shown["alarm_high"]}};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        SimChild sim({"--sensor", "temp=20,profile=A1"});
        ASSERT_TRUE(sim.ready());
        const std::string rom = romsOn(sim).at(0);
        ASSERT_EQ(cli({"config", sim.ptyPath(), rom, "--resolution", "11", "--alarm-low", "5", "--alarm-high",
                       "40"})
                      .exitCode,
                  0);

        ASSERT_EQ(sim.control(std::string("fault 1 ") + c.fault), "ok");
        const Finished run = cli({"config", sim.ptyPath(), rom, "--resolution", "10", "--alarm-low", "-10",
                                  "--alarm-high", "30", "--persist", "--format", "json"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.stderrText;
        EXPECT_NE(run.stderrText.find(rom + ": " + c.says + "\n"), std::string::npos) << run.stderrText;
        const auto lines = linesOf(run.stdoutText);
        if (c.shown) {
            ASSERT_EQ(lines.size(), 1u) << run.stdoutText;
            EXPECT_EQ(settingsOf(nlohmann::json::parse(lines[0])), *c.shown);
        } else {
            EXPECT_EQ(run.stdoutText, "");
        }

        ASSERT_EQ(sim.control("fault 1 off"), "ok");
        EXPECT_EQ(settingsOf(configJson(sim, rom)), c.scratchpad) << "in force";
        ASSERT_EQ(sim.control("glitch 1"), "ok");
        EXPECT_EQ(settingsOf(configJson(sim, rom)), c.eeprom) << "after a power cycle";
    }
}

TEST(CliSettings, SettingsThatCannotBeAreUsageErrors) {
    SimChild sim({"--sensor", "temp=20,profile=A1"});
    ASSERT_TRUE(sim.ready());
    const auto rom = romsOn(sim).at(0);
    // The numbers sit just outside what is accepted: limits run from -55 to 125 and resolution
    // from 9 to 12. The others are a low limit above the high one, a fraction, a plus sign, a
    // format config does not offer and two options that do not go together. The last case is wrong
    // only against the limit already in the device.
    const std::vector<std::vector<std::string>> cases = {
        {"--alarm-low", "-56"}, {"--alarm-high", "126"}, {"--alarm-low", "20", "--alarm-high", "10"},
        {"--alarm-low", "1.5"}, {"--alarm-low", "+5"},   {"--resolution", "8"},
        {"--resolution", "13"}, {"--format", "csv"},     {"--fahrenheit", "--persist"},
        {"--alarm-low", "80"},  // above TH 75 in force
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args{"config", sim.ptyPath(), rom};
        args.insert(args.end(), extra.begin(), extra.end());
        const Finished run = cli(args);
        EXPECT_EQ(run.exitCode, 2) << extra[0] << " " << extra[1] << ": " << run.stderrText;
        EXPECT_EQ(linesOf(run.stderrText).size(), 1u) << run.stderrText;
    }
    EXPECT_EQ(cli({"config", sim.ptyPath()}).exitCode, 2) << "no ROM";
    EXPECT_EQ(cli({"alarms", sim.ptyPath(), "--fahrenheit"}).exitCode, 2);
    // This code is not on the bus, yet the status is 2 and not 1: its family byte alone rules it
    // out.
    const Finished otherFamily = cli({"config", sim.ptyPath(), "10FF1122334400F1"});
    EXPECT_EQ(otherFamily.exitCode, 2);
    EXPECT_NE(otherFamily.stderrText.find("0x10"), std::string::npos) << otherFamily.stderrText;
    // 70 is the low limit the sensor started with, so none of the refused commands changed it.
    EXPECT_EQ(configJson(sim, rom)["alarm_low"], 70) << "nothing was written";
}

// With limits of -10 and 30, the sensors at -12.5 and 31.25 are in alarm and the one at 21 is not.
// The limits need no --persist, as the power stays on throughout.
TEST(CliSettings, AlarmsListsTheDevicesPastTheirLimitsInEveryFormat) {
    SimChild sim({"--sensor", "temp=-12.5", "--sensor", "temp=21", "--sensor", "temp=31.25"});
    ASSERT_TRUE(sim.ready());
    const auto roms = romsOn(sim);
    ASSERT_EQ(roms.size(), 3u);
    for (const auto& rom : roms)
        ASSERT_EQ(cli({"config", sim.ptyPath(), rom, "--alarm-low", "-10", "--alarm-high", "30"}).exitCode,
                  0);

    const Finished csv = cli({"alarms", sim.ptyPath(), "--format", "csv"});
    EXPECT_EQ(csv.exitCode, 0) << csv.stderrText;
    const auto lines = linesOf(csv.stdoutText);
    ASSERT_EQ(lines.size(), 3u) << csv.stdoutText;
    EXPECT_EQ(lines[0], "time,rom,celsius,alarm_low,alarm_high,error\r");
    std::multiset<std::string> values;
    // The time takes 20 characters and its comma is at 20, so a search from 21 finds the comma
    // after the ROM, at 37. What is left starts at the temperature; a multiset is used because the
    // rows come in search order.
    for (std::size_t i = 1; i < lines.size(); ++i) values.insert(lines[i].substr(lines[i].find(',', 21) + 1));
    EXPECT_EQ(values, (std::multiset<std::string>{"-12.5,-10,30,\r", "31.25,-10,30,\r"}));

    const Finished json = cli({"alarms", sim.ptyPath(), "--format", "json"});
    EXPECT_EQ(json.exitCode, 0);
    for (const auto& line : linesOf(json.stdoutText)) {
        const auto row = nlohmann::json::parse(line);
        EXPECT_TRUE(row["error"].is_null());
        EXPECT_EQ(row["alarm_high"], 30);
        EXPECT_NE(row["celsius"], 21);
    }
    // The loop above would pass on empty output, so the count is needed too. JSON has no header:
    // two lines here against three in CSV.
    EXPECT_EQ(linesOf(json.stdoutText).size(), 2u);

    // 0 °C lies within -10 to 30, so both devices leave the alarm state.
    ASSERT_EQ(sim.control("set 1 0"), "ok");
    ASSERT_EQ(sim.control("set 3 0"), "ok");
    const Finished none = cli({"alarms", sim.ptyPath()});
    EXPECT_EQ(none.exitCode, 0) << none.stderrText;
    EXPECT_EQ(linesOf(none.stdoutText).size(), 1u) << "the header, no rows:\n" << none.stdoutText;

    // An empty result must come from a bus that answered; with no answer the command has to fail.
    ASSERT_EQ(sim.control("silent on"), "ok");
    const Finished silent = cli({"alarms", sim.ptyPath()});
    EXPECT_EQ(silent.exitCode, 1) << "a dead adapter is never \"nobody in alarm\"";
}

// The doctor on a bus with one sensor of every profile: each clone is named with its family, and the
// genuine part's line shows its tells. Clone families have several tells each, so a slow moment of a loaded
// machine in one timing cannot change the family named.
TEST(CliSettings, DoctorTellsEachCloneFamilyAndLeavesTheSettingsAsFound) {
    std::vector<std::string> args;
    for (const auto& family : kFamilies) {
        args.push_back("--sensor");
        args.push_back(std::string("temp=21.3,profile=") + family.profile);
    }
    SimChild sim(args);
    ASSERT_TRUE(sim.ready());
    const auto roms = romsOn(sim);
    ASSERT_EQ(roms.size(), std::size(kFamilies));
    // Limits are written before the doctor runs so that the end of the test can show whether its
    // checks put them back.
    for (const auto& rom : roms)
        ASSERT_EQ(cli({"config", sim.ptyPath(), rom, "--alarm-low", "-7", "--alarm-high", "33"}).exitCode, 0);

    const Finished doctor = cli({"doctor", sim.ptyPath()});
    // Every family measures: a clone is a warning, never a failed device.
    EXPECT_EQ(doctor.exitCode, 0) << doctor.stdoutText;
    const auto lines = linesOf(doctor.stdoutText);
    for (const auto& family : kFamilies) {
        SCOPED_TRACE(family.profile);
        std::string rom;
        // Search order says nothing about profiles, so each code is turned back into bytes, two
        // digits at a time ("28" gives 0x28), and matched by the family's own rule.
        for (const auto& r : roms) {
            RomBytes bytes{};
            for (std::size_t i = 0; i < 8; ++i)
                bytes[i] = static_cast<std::uint8_t>(std::stoi(r.substr(2 * i, 2), nullptr, 16));
            if (family.romFits(bytes)) rom = r;
        }
        ASSERT_FALSE(rom.empty());
        // The device's block: its heading, its checks, then the verdict.
        const auto heading = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(rom) != std::string::npos;
        });
        ASSERT_NE(heading, lines.end()) << doctor.stdoutText;
        // The search starts at this device's heading, so the verdict of a device printed earlier
        // cannot be taken for its own.
        const auto verdict = std::find_if(heading, lines.end(), [](const std::string& l) {
            return l.find("похож на подлинный DS18B20: ") != std::string::npos ||
                   l.find("вероятно, клон") != std::string::npos;
        });
        ASSERT_NE(verdict, lines.end()) << doctor.stdoutText;
        if (family.genuine) {
            EXPECT_NE(verdict->find("старшие байты номера нулевые"), std::string::npos) << *verdict;
        } else {
            EXPECT_NE(verdict->find(std::string("вероятно, клон (семейство ") + family.profile + ")"),
                      std::string::npos)
                << *verdict;
            EXPECT_TRUE(verdict->starts_with("ВНИМ")) << "a warning, not a failure: " << *verdict;
        }
        const auto settings = configJson(sim, rom);
        EXPECT_EQ(settings["alarm_low"], -7) << "restored as found";
        EXPECT_EQ(settings["alarm_high"], 33);
        EXPECT_EQ(settings["resolution"], 12);
    }
}

}  // namespace
}  // namespace zorvane::testing
