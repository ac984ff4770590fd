// `read` and `list` on a simulated bus of several thermometers: exact readings, the addressed subset, a
// parasite-powered device, an empty bus and one held low.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/cli/cli_fixture.h"
#include "tools/cli/commands.h"

namespace zorvane::testing {
namespace {

using cli::Format;

class ReadTest : public CliTest {};

TEST_F(ReadTest, ReadsEveryThermometerOnTheBusExactlyIncludingAMeasured85) {
    addSensor(1, 25.0625);
    addSensor(2, -10.125);
    addSensor(3, 85.0);
    EXPECT_EQ(cli::runRead(context(Format::csv), "COM1", {}), cli::kExitOk) << err.text;
    const auto lines = rows();
    ASSERT_EQ(lines.size(), 4u) << out.text;
    EXPECT_EQ(lines[0], "time,rom,celsius,error\r");
    std::string values;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with("2026-12-24T04:31:1")) << lines[i];
        values += lines[i].substr(lines[i].find(",", 21) + 1) + ";";
    }
    // The search walks the codes in bit order; every sensor appears once with its exact value.
    for (const char* value : {"25.0625,\r;", "-10.125,\r;", "85,\r;"})
        EXPECT_NE(values.find(value), std::string::npos) << values;
    EXPECT_EQ(err.text, "");
}

TEST_F(ReadTest, ReadsTheGivenRomsInTheirOrderAndGivesAnAbsentOneAnErrorRow) {
    auto first = addSensor(1, 21.5);
    auto second = addSensor(2, -0.0625);
    addSensor(3, 30);
    const cli::Rom absent = sim::makeRom(99);
    EXPECT_EQ(cli::runRead(context(Format::csv), "COM1", {second->rom(), absent, first->rom()}),
              cli::kExitFailed);
    const auto lines = rows();
    ASSERT_EQ(lines.size(), 4u) << out.text;
    EXPECT_NE(lines[1].find(cli::romText(second->rom()) + ",-0.0625,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(cli::romText(absent) + ",,"), std::string::npos) << lines[2];
    // The other devices answer the reset; nobody drives the slots after Match ROM.
    EXPECT_NE(lines[2].find("Все байты 0xFF"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(cli::romText(first->rom()) + ",21.5,"), std::string::npos) << lines[3];
}

TEST_F(ReadTest, AParasitePoweredBusIsWaitedForAtItsDevicesOwnResolution) {
    auto sensor = addSensor(1, 24.5);
    sensor->setParasitePower(true);
    auto bytes = sensor->scratchpad();
    bytes[4] = 0x3F;  // 10 bits: 187.5 ms, bound 281 ms
    bytes[8] = OneWireCrc8(bytes.data(), 8);
    sensor->setScratchpadBytes(bytes);
    const double ms =
        elapsedMs([&] { EXPECT_EQ(cli::runRead(context(Format::csv), "COM1", {}), cli::kExitOk); });
    EXPECT_NE(out.text.find(",24.5,"), std::string::npos) << out.text;
    EXPECT_GE(ms, 281.0);
    EXPECT_LT(ms, 600.0);  // never the 12-bit bound of 1125 ms
}

TEST_F(ReadTest, AnEmptyBusOrAMissingPortFailsWithTheLinksMessage) {
    EXPECT_EQ(cli::runRead(context(), "COM1", {}), cli::kExitFailed);
    EXPECT_NE(err.text.find(OneWireErrorText(OW_ERR_NO_RESPONSE)), std::string::npos) << err.text;
    err.text.clear();
    EXPECT_EQ(cli::runRead(context(), "COM9", {}), cli::kExitFailed);
    // The link's text, then the cause as the system tells it, on one line.
    EXPECT_TRUE(err.text.starts_with(std::string("Порт COM9: ") + OneWireErrorText(OW_ERR_NO_PORT) + ": "))
        << err.text;
    EXPECT_EQ(std::count(err.text.begin(), err.text.end(), '\n'), 1) << err.text;
    EXPECT_EQ(out.text, "");
}

class ListTest : public CliTest {};

TEST_F(ListTest, ListsEveryDeviceWithFamilyPowerAndResolutionAndReadsNoOtherFamily) {
    addSensor(1, 20);
    addSensor(2, 20)->setParasitePower(true);
    auto other = std::make_shared<sim::Ds18b20>(sim::makeRom(3, 0x10));
    line->bus.attach(other);
    EXPECT_EQ(cli::runList(context(Format::csv), "COM1"), cli::kExitOk) << err.text;
    const auto lines = rows();
    ASSERT_EQ(lines.size(), 4u) << out.text;
    EXPECT_EQ(lines[0], "rom,family,power,resolution,error\r");
    std::string all = out.text;
    EXPECT_NE(all.find(cli::romText(sim::makeRom(1)) + ",0x28,external,12,"), std::string::npos) << all;
    EXPECT_NE(all.find(cli::romText(sim::makeRom(2)) + ",0x28,parasite,12,"), std::string::npos) << all;
    EXPECT_NE(all.find(cli::romText(other->rom()) + ",0x10,,,"), std::string::npos) << all;
    EXPECT_EQ(other->conversionsStarted(), 0u);
}

TEST_F(ListTest, AnEmptyBusIsAFailureWithTheLinksMessage) {
    EXPECT_EQ(cli::runList(context(), "COM1"), cli::kExitFailed);
    EXPECT_NE(err.text.find(OneWireErrorText(OW_ERR_NO_RESPONSE)), std::string::npos) << err.text;
}

// A bus held low answers the reset with what looks like a presence, and its search walk yields the
// all-zero code, whose CRC holds: that is no device to list or read.
TEST_F(ListTest, ABusHeldLowListsNoDeviceAndFailsWithTheLinksMessage) {
    addSensor(1, 20);
    line->bus.faults().holdLow = true;
    EXPECT_EQ(cli::runList(context(Format::csv), "COM1"), cli::kExitFailed);
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(err.text, std::string("Поиск устройств: ") + OneWireErrorText(OW_ERR_EXCHANGE) + "\n");
    err.text.clear();
    EXPECT_EQ(cli::runRead(context(Format::csv), "COM1", {}), cli::kExitFailed);
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(err.text, std::string("Поиск устройств: ") + OneWireErrorText(OW_ERR_EXCHANGE) + "\n");
}

// On a terminal a slow list shows which step it is at and what it found so far, on one line rewritten in
// place and wiped before each message or row; a progress line with no terminal says nothing.
TEST_F(ListTest, ProgressShowsTheStepAndTheDevicesFoundAndIsWipedBeforeOtherText) {
    for (std::uint64_t serial : {1u, 2u, 3u}) addSensor(serial, 20);
    cli::StringSink terminal;
    cli::ProgressLine progress(&terminal);
    cli::CommandContext c = context(Format::csv);
    c.progress = &progress;
    EXPECT_EQ(cli::runList(c, "COM1"), cli::kExitOk) << err.text;
    for (const char* step : {"\rПоиск устройств: найдено 1…", "\rПоиск устройств: найдено 3…",
                             "\rЧтение устройства 1 из 3: ", "\rЧтение устройства 3 из 3: "})
        EXPECT_NE(terminal.text.find(step), std::string::npos) << step << "\n" << terminal.text;
    // Each row went out with the line wiped: the text ends in blanks and a return, never in a step.
    EXPECT_TRUE(terminal.text.ends_with(" \r")) << terminal.text;
    EXPECT_EQ(rows().size(), 4u);
    EXPECT_EQ(err.text, "");

    // With messages on the same terminal, each starts on a wiped line.
    cli::StringSink shared;
    cli::ProgressLine onShared(&shared);
    cli::CommandContext d{out, shared, {Format::csv, false}, 3};
    d.progress = &onShared;
    onShared.show("Поиск устройств: найдено 12…");
    d.message("Поиск устройств: ошибка");
    EXPECT_EQ(shared.text, "\rПоиск устройств: найдено 12…" + std::string("\r") + std::string(28, ' ') +
                               "\rПоиск устройств: ошибка\n");
    // A shorter step covers what the longer one left.
    shared.text.clear();
    onShared.show("длинный текст");
    onShared.show("кратко");
    EXPECT_EQ(shared.text, "\rдлинный текст\rкратко       \b\b\b\b\b\b\b");

    cli::ProgressLine silent(nullptr);
    c.progress = &silent;
    out.text.clear();
    EXPECT_EQ(cli::runList(c, "COM1"), cli::kExitOk);
    EXPECT_EQ(err.text, "");
}

// Devices that answer the search with codes failing their CRC are a noisy line, said once and the same way
// by list and read, never "no device answered" after it.
TEST_F(ListTest, CodesOfBadCrcAreOneMessageThatDevicesAnswerOnANoisyLine) {
    for (std::uint64_t serial : {5u, 6u}) {
        sim::RomCode rom = sim::makeRom(serial);
        rom[7] ^= 0x5A;
        line->bus.attach(std::make_shared<sim::Ds18b20>(rom));
    }
    const auto run = {+[](const cli::CommandContext& c) { return cli::runList(c, "COM1"); },
                      +[](const cli::CommandContext& c) { return cli::runRead(c, "COM1", {}); }};
    for (const auto& command : run) {
        err.text.clear();
        EXPECT_EQ(command(context(Format::csv)), cli::kExitFailed);
        EXPECT_EQ(out.text, "");
        EXPECT_EQ(std::count(err.text.begin(), err.text.end(), '\n'), 1) << err.text;
        EXPECT_NE(err.text.find("с неверным CRC"), std::string::npos) << err.text;
        EXPECT_NE(err.text.find("устройства отвечают"), std::string::npos) << err.text;
        EXPECT_EQ(err.text.find(OneWireErrorText(OW_ERR_NO_RESPONSE)), std::string::npos) << err.text;
    }
    // With a good device beside them, it is listed and the same line says why the list failed.
    addSensor(1, 20);
    err.text.clear();
    EXPECT_EQ(cli::runList(context(Format::csv), "COM1"), cli::kExitFailed);
    EXPECT_EQ(rows().size(), 2u) << out.text;
    EXPECT_EQ(std::count(err.text.begin(), err.text.end(), '\n'), 1) << err.text;
    EXPECT_NE(err.text.find("устройства отвечают"), std::string::npos) << err.text;
}

}  // namespace
}  // namespace zorvane::testing
