// `config` in-process on the simulated bus when a write fails: the exit status, the settings shown only
// when a read back proved them, and a message that names the step and the cause and says what the
// scratchpad and the EEPROM hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/onewire_protocol.h"
#include "sim/sensor_profile.h"
#include "sim/step_fault.h"
#include "tests/cli/cli_fixture.h"
#include "tools/cli/commands.h"

namespace zorvane::testing {
namespace {

using sim::StepFault;
using sim::StepFaultKind;

class ConfigTest : public CliTest {
  protected:
    // A genuine part whose settings in force (TL 5, TH 40, 11 bits) differ from its EEPROM's (70, 75, 12).
    void SetUp() override {
        CliTest::SetUp();
        const sim::SensorProfile& genuine = *sim::findSensorProfile("A1");
        thermometer = std::make_shared<sim::Ds18b20>(sim::makeProfileRom(genuine, 0x51));
        thermometer->setProfile(genuine);
        device = std::make_shared<sim::StepFaultDevice>(thermometer, line->bus.faults());
        line->bus.attach(device);
        ASSERT_EQ(config({11, 5, 40, false}), cli::kExitOk) << err.text;
        out.text.clear();
        err.text.clear();
    }

    int config(const thermometer::SettingsChange& change) {
        return cli::runConfig(context(), "COM1", thermometer->rom(), change);
    }

    std::string rom() const { return cli::romText(thermometer->rom()); }

    std::shared_ptr<sim::Ds18b20> thermometer;
    std::shared_ptr<sim::StepFaultDevice> device;
};

TEST_F(ConfigTest, AFailedWriteSaysWhatTheScratchpadAndTheEepromHold) {
    constexpr std::uint64_t kOutageNs = 400'000'000;
    const thermometer::SettingsChange persist{10, -10, 30, true};
    const struct Case {
        const char* what;
        StepFault fault;
        bool persist;
        int exit;
        const char* shownHigh;              // the upper limit of the settings shown; null: none shown
        std::vector<std::string> messages;  // each after the ROM
    } cases[] = {
        {"link lost after Recall",
         {kCmdReadScratchpad, 3, StepFaultKind::silent, kOutageNs},
         true,
         cli::kExitFailed,
         "40 °C",
         {"чтение EEPROM: Ошибка обмена данными; настройки не изменены ни в блокноте, ни в EEPROM"}},
        {"link lost at the write without --persist",
         {kCmdWriteScratchpad, 1, StepFaultKind::silent, kOutageNs},
         false,
         cli::kExitFailed,
         "40 °C",
         {"запись блокнота: Ошибка обмена данными; настройки не изменены"}},
        {"power lost at every copy",
         {kCmdCopyScratchpad, 1, StepFaultKind::glitchBefore, 0, 0, true},
         true,
         cli::kExitFailed,
         "30 °C",
         {"устройство перезапускалось: у него пропадало питание; новые настройки действуют до отключения "
          "питания, EEPROM хранит прежние"}},
        {"link gone for good at the proof",
         {kCmdRecallEeprom, 2, StepFaultKind::silent, sim::kForeverNs},
         true,
         cli::kExitFailed,
         nullptr,
         {"проверка EEPROM: Ошибка обмена данными; какие настройки действуют и что хранит EEPROM, проверить "
          "не удалось"}},
        {"link gone for good after Recall",
         {kCmdReadScratchpad, 3, StepFaultKind::silent, sim::kForeverNs},
         true,
         cli::kExitFailed,
         nullptr,
         {"чтение EEPROM: Ошибка обмена данными; какие настройки действуют, проверить не удалось; EEPROM "
          "хранит прежние, после отключения питания будут они"}},
        {"power lost before the copy once",
         {kCmdCopyScratchpad, 1, StepFaultKind::glitchBefore},
         true,
         cli::kExitOk,
         "30 °C",
         {"у устройства пропадало питание во время записи; настройки проверены после этого, проверьте "
          "питание "
          "датчика",
          "настройки сохранены в EEPROM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        device->arm(c.fault);
        thermometer::SettingsChange change = persist;
        change.persist = c.persist;
        EXPECT_EQ(config(change), c.exit);
        EXPECT_TRUE(device->struck());
        device->disarm();
        std::string messages;
        for (const auto& m : c.messages) messages += rom() + ": " + m + "\n";
        EXPECT_EQ(err.text, messages);
        if (c.shownHigh)
            EXPECT_NE(out.text.find(std::string("верхний предел    ") + c.shownHigh), std::string::npos)
                << out.text;
        else
            EXPECT_EQ(out.text, "");
    }
}

TEST_F(ConfigTest, AWornOutEepromIsTheDevicesFailureWithTheNewSettingsInForce) {
    const sim::SensorProfile& clone = *sim::findSensorProfile("C");
    thermometer->setProfile(clone);
    for (int n = 1; n <= 8; ++n) ASSERT_EQ(config({std::nullopt, 0, 30 + n, true}), cli::kExitOk) << err.text;
    err.text.clear();
    EXPECT_EQ(config({std::nullopt, 0, 50, true}), cli::kExitFailed);
    EXPECT_EQ(err.text,
              rom() +
                  ": устройство не сохранило настройки; новые настройки действуют до отключения питания, "
                  "EEPROM хранит прежние\n");
    EXPECT_EQ(thermometer->copies(), 10u) << "the ninth call copied twice before it said so";
}

}  // namespace
}  // namespace zorvane::testing
