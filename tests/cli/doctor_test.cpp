// `doctor` on simulated lines: a good one, each fault of the adapter and the line, and the devices that
// are not what they should be. Every step prints ok or a failure; the exit status is 0 only when all are ok.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "sim/sensor_profile.h"
#include "sim/step_fault.h"
#include "tests/cli/cli_fixture.h"
#include "tools/cli/commands.h"

namespace zorvane::testing {
namespace {

class DoctorTest : public CliTest {
  protected:
    int doctor(const std::string& port = "COM1") { return cli::runDoctor(context(), port); }
    int failures() const {
        int n = 0;
        for (const auto& row : rows()) n += row.starts_with("СБОЙ");
        return n;
    }
    bool says(const std::string& text) const { return out.text.find(text) != std::string::npos; }
};

TEST_F(DoctorTest, AGoodLineWithTwoSensorsPassesEveryStep) {
    addSensor(1, 25.0625);
    addSensor(2, -10.125);
    EXPECT_EQ(doctor(), cli::kExitOk) << out.text;
    EXPECT_EQ(failures(), 0) << out.text;
    for (const char* step : {"Порт COM1 открыт", "Эхо на 115200 бод", "Задержка ответа адаптера: ",
                             "Сброс: есть импульс присутствия", "найдено устройств: 2", "питание внешнее",
                             "CRC верен, разрешение 12 бит", "время преобразования 7",
                             "после преобразования: 25.0625 °C", "после преобразования: -10.125 °C"})
        EXPECT_TRUE(says(step)) << step << "\n" << out.text;
}

TEST_F(DoctorTest, EachLineFaultIsNamedAtItsStepWithItsLikelyCause) {
    const struct {
        const char* what;
        std::function<void(platform::sim::SimLine&)> apply;
        const char* says;
    } cases[] = {
        {"a silent adapter", [](auto& l) { l.bus.faults().silent = true; }, "TX и RX адаптера не соединены"},
        {"a bus held low", [](auto& l) { l.bus.faults().holdLow = true; },
         "Сброс: эхо 0x00, шина прижата к земле"},
        {"no sensor", [](auto& l) { l.bus.detachAll(); }, "нет импульса присутствия"},
        {"an adapter too slow for the link's echo wait",
         [](auto& l) { l.echoDelayNs = [] { return std::uint64_t{33'000'000}; }; }, "СБОЙ  Задержка ответа"},
        {"an adapter that is not passive",
         [](auto& l) {
             l.echoSource = [](std::uint8_t ch, std::uint32_t) {
                 sim::Echo echo;
                 echo.push(ch == 0xFF ? 0x7F : ch);
                 return echo;
             };
         },
         "адаптер не пассивный"},
        {"a code that fails its CRC",
         [](auto& l) {
             l.bus.detachAll();
             sim::RomCode rom = sim::makeRom(5);
             rom[7] ^= 0x5A;
             l.bus.attach(std::make_shared<sim::Ds18b20>(rom));
         },
         "ROM с неверным CRC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetSimulatedLink();
        line = std::make_shared<platform::sim::SimLine>();
        platform::sim::addLine("COM1", line);
        addSensor(1, 20);
        c.apply(*line);
        out.text.clear();
        EXPECT_EQ(doctor(), cli::kExitFailed) << out.text;
        EXPECT_TRUE(says(c.says)) << out.text;
        EXPECT_GE(failures(), 1);
    }
}

// A USB adapter at its default latency timer (16 ms) works, slowly: a warning with the advice for the
// port given, and the doctor still passes.
TEST_F(DoctorTest, ASlowAdapterIsAWarningWithAdviceForThePortGivenNotAFailure) {
    addSensor(1, 20);
    for (const std::uint64_t latencyNs : {4'600'000u, 16'000'000u}) {
        SCOPED_TRACE(latencyNs);
        line->echoDelayNs = [latencyNs] { return latencyNs; };
        out.text.clear();
        EXPECT_EQ(doctor(), cli::kExitOk) << out.text;
        EXPECT_EQ(failures(), 0) << out.text;
        EXPECT_TRUE(says("ВНИМ  Задержка ответа адаптера: ")) << out.text;
        EXPECT_TRUE(says("больше 4.0 мс")) << out.text;
        EXPECT_TRUE(says("COM")) << out.text;
        EXPECT_TRUE(says("после преобразования: 20 °C")) << out.text;
    }
    line->echoDelayNs = [] { return std::uint64_t{1'000'000}; };
    out.text.clear();
    EXPECT_EQ(doctor(), cli::kExitOk) << out.text;
    EXPECT_FALSE(says("ВНИМ")) << out.text;
}

TEST_F(DoctorTest, APortThatIsNotThereIsNamedWithWhatToCheck) {
    EXPECT_EQ(doctor("/nonexistent/ttyUSB9"), cli::kExitFailed);
    EXPECT_TRUE(says("СБОЙ  Порт /nonexistent/ttyUSB9 не открывается: ")) << out.text;
    // The cause and what to check, in the system's own terms.
    EXPECT_TRUE(says("нет: проверьте, что адаптер подключён")) << out.text;
    EXPECT_EQ(rows().size(), 1u);
}

#ifndef _WIN32
// A path that opens but is no terminal (a file given by mistake) is not a port in use by someone else.
TEST_F(DoctorTest, APathThatIsNoTerminalIsNamedAsNoSerialPort) {
    const std::string path = ::testing::TempDir() + "doctor_not_a_port.txt";
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(doctor(path), cli::kExitFailed);
    EXPECT_TRUE(says("не последовательный порт")) << out.text;
    EXPECT_FALSE(says("занято")) << out.text;
    std::remove(path.c_str());
}
#endif

TEST_F(DoctorTest, DevicesThatAreNotWhatTheySeemAreNamed) {
    const struct {
        const char* what;
        std::function<void(sim::Ds18b20&)> apply;
        const char* says;
        int exit;  // a clone that measures is a warning, a device that cannot is a failure
    } cases[] = {
        {"parasite power", [](auto& s) { s.setParasitePower(true); }, "подключите вывод VDD",
         cli::kExitFailed},
        {"a fast clone", [](auto& s) { s.setConversionNs12Bits(30'000'000); }, "вероятно, это клон DS18B20",
         cli::kExitOk},
        {"a part that ignores Convert T", [](auto& s) { s.setIgnoresConvert(true); },
         "осталось значение при включении питания (85 °C)", cli::kExitFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        line->bus.detachAll();
        c.apply(*addSensor(1, 20));
        out.text.clear();
        EXPECT_EQ(doctor(), c.exit) << out.text;
        EXPECT_TRUE(says(c.says)) << out.text;
    }
}

// A conversion that outlasts its bound leaves the scratchpad holding the temperature from before: the
// doctor says the conversion failed and shows no temperature for it.
TEST_F(DoctorTest, AConversionThatDoesNotEndShowsNoTemperatureFromBefore) {
    auto sensor = addSensor(1, 30);
    auto bytes = sensor->scratchpad();
    bytes[0] = 0x40;  // 20 °C, measured: byte 6 as a genuine part leaves it
    bytes[1] = 0x01;
    bytes[6] = 0x10;
    bytes[8] = OneWireCrc8(bytes.data(), 8);
    sensor->setScratchpadBytes(bytes);
    sensor->setConversionNs12Bits(3'000'000'000);  // past the bound of 1125 ms
    EXPECT_EQ(doctor(), cli::kExitFailed) << out.text;
    EXPECT_TRUE(says("преобразование не закончилось за 1125 мс")) << out.text;
    EXPECT_FALSE(says("20 °C")) << out.text;
}

// The adapter falling silent for a moment at the doctor's own conversion (an echo lost on a loaded
// machine) is the link's hiccup, not the device's: the conversion is run again and measured.
TEST_F(DoctorTest, AConversionTheLinkBrokeOffIsRunAgainAndMeasured) {
    auto thermometer = std::make_shared<sim::Ds18b20>(sim::makeRom(1));
    thermometer->setTemperature(21.5);
    auto device = std::make_shared<sim::StepFaultDevice>(thermometer, line->bus.faults());
    line->bus.attach(device);
    // The genuine-or-clone probe's conversions at 12 and 10 bits come first.
    device->arm(
        {.command = 0x44, .occurrence = 3, .kind = sim::StepFaultKind::silent, .durationNs = 50'000'000});
    EXPECT_EQ(doctor(), cli::kExitOk) << out.text;
    EXPECT_TRUE(device->struck());
    EXPECT_EQ(failures(), 0) << out.text;
    EXPECT_TRUE(says("время преобразования 7")) << out.text;
    EXPECT_TRUE(says("после преобразования: 21.5 °C")) << out.text;
}

// The genuine-or-clone probe writes each device's settings and puts them back: a stop (Ctrl+C) that
// comes in between ends the doctor only once they are back, before the next device is touched.
TEST_F(DoctorTest, AStopDuringAProbeEndsTheDoctorWithEverySettingAsFound) {
    auto first = addSensor(1, 21);
    auto second = addSensor(2, 22);
    const auto asFound = [](const sim::Ds18b20& s) {
        const auto pad = s.scratchpad();
        return std::array<std::uint8_t, 3>{pad[2], pad[3], pad[4]};
    };
    const auto firstFound = asFound(*first), secondFound = asFound(*second);
    // Requested once a probe has written its 10 bits, and from then on.
    bool stopped = false;
    platform::sim::onClockReading([&](std::uint32_t) {
        stopped = stopped || first->scratchpad()[4] == 0x3F || second->scratchpad()[4] == 0x3F;
    });
    auto c = context();
    c.stopRequested = [&] { return stopped; };
    EXPECT_EQ(cli::runDoctor(c, "COM1"), cli::kExitFailed) << out.text;
    EXPECT_TRUE(stopped);
    EXPECT_EQ(asFound(*first), firstFound);
    EXPECT_EQ(asFound(*second), secondFound);
    std::size_t devices = 0;
    for (const auto& row : rows()) devices += row.find("(DS18B20)") != std::string::npos;
    EXPECT_EQ(devices, 1u) << out.text;
    EXPECT_TRUE(says("проверка прервана")) << out.text;
}

// Some clones take their 12-bit time at every resolution: at 10 bits the doctor measures and names it
// instead of failing a device that reads.
TEST_F(DoctorTest, ACloneAsSlowAtTenBitsAsAtTwelveIsMeasuredNotFailed) {
    const auto sensor = addSensor(1, 20);
    sensor->setProfile(*sim::findSensorProfile("D2"));
    auto bytes = sensor->scratchpad();
    bytes[4] = 0x3F;  // 10 bits
    bytes[8] = OneWireCrc8(bytes.data(), 8);
    sensor->setScratchpadBytes(bytes);
    EXPECT_EQ(doctor(), cli::kExitOk) << out.text;
    EXPECT_TRUE(says("далеко от документации")) << out.text;
    EXPECT_FALSE(says("не закончилось")) << out.text;
}

}  // namespace
}  // namespace zorvane::testing
