// `applySettings` interrupted at every step on the simulated bus: the adapter falls silent for a while or
// for good, its slots turn noisy, or the thermometer loses power before or after a command. Whatever
// strikes, the scratchpad ends with the settings in force before or the new ones, the EEPROM with what it
// held or the new ones, the result says which (or that it could not tell, only when the link never came
// back), and a fault of the link or the power is never put on the device.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "common/onewire_protocol.h"
#include "sim/ds18b20.h"
#include "sim/sensor_profile.h"
#include "sim/step_fault.h"
#include "tests/support/sim_fixture.h"
#include "thermometer/settings.h"

namespace zorvane::testing {
namespace {

using sim::StepFault;
using sim::StepFaultKind;
using thermometer::Held;
using thermometer::Settings;
using thermometer::SettingsFailure;
using thermometer::SettingsResult;

// The settings in force before (written without --persist), the EEPROM's (the genuine part's factory
// contents) and the ones asked for: all different, so each place shows which it holds.
const Settings kInForce{11, 5, 40};
const Settings kStored{12, 70, 75};
const Settings kAsked{10, -10, 30};

constexpr std::uint64_t kPollCostNs = 50'000;

// What a place of the model holds, against what it held before.
Held truth(const std::array<std::uint8_t, 3>& bytes, const Settings& before) {
    const auto is = [&](const Settings& s) {
        const auto b = thermometer::settingsBytes(s);
        return bytes[0] == b.th && bytes[1] == b.tl && bytes[2] == b.config;
    };
    return is(kAsked) ? Held::asked : is(before) ? Held::asFound : Held::other;
}

const char* nameOf(Held held) {
    switch (held) {
        case Held::asFound:
            return "old";
        case Held::asked:
            return "new";
        case Held::other:
            return "other";
        case Held::unknown:
            return "unknown";
    }
    return "";
}

struct Step {
    std::uint8_t command;
    std::uint32_t occurrence;
};

// Every command the exchange sends, up to the later ones that only a retry or a put-back sends.
constexpr Step kSteps[] = {
    {kCmdReadPowerSupply, 1}, {kCmdReadScratchpad, 1}, {kCmdReadScratchpad, 2},  {kCmdRecallEeprom, 1},
    {kCmdReadScratchpad, 3},  {kCmdReadScratchpad, 4}, {kCmdWriteScratchpad, 1}, {kCmdReadScratchpad, 5},
    {kCmdCopyScratchpad, 1},  {kCmdRecallEeprom, 2},   {kCmdReadScratchpad, 6},  {kCmdWriteScratchpad, 2},
    {kCmdReadScratchpad, 7},  {kCmdCopyScratchpad, 2}, {kCmdRecallEeprom, 3},    {kCmdReadScratchpad, 8},
};

std::string stepName(const Step& step) {
    const char* name = step.command == kCmdReadPowerSupply   ? "power"
                       : step.command == kCmdReadScratchpad  ? "read"
                       : step.command == kCmdWriteScratchpad ? "write"
                       : step.command == kCmdCopyScratchpad  ? "copy"
                                                             : "recall";
    return std::string(name) + " " + std::to_string(step.occurrence);
}

struct Outcome {
    bool struck = false;
    Held scratchpad = Held::other;  // what the model holds
    Held eeprom = Held::other;
    SettingsResult result;
};

class SettingsFaultTest : public SimBusTest {
  protected:
    // One trial on a fresh bus: the genuine part with kInForce written over kStored (converted first when
    // `converted`, so its temperature register shows a restart), then `fault` armed and kAsked applied.
    Outcome run(const StepFault& fault, bool converted, std::uint64_t seed, bool persist = true) {
        resetSimulatedLink();
        // Coarser than the default 2 us, still finer than a character's 87 us: the hundreds of trials'
        // echo timeouts then cost a sanitizer build minutes less.
        platform::sim::setPollCostNs(kPollCostNs);
        line = std::make_shared<platform::sim::SimLine>(seed);
        platform::sim::addLine("COM1", line);
        const sim::SensorProfile& genuine = *sim::findSensorProfile("A1");
        auto thermometer = std::make_shared<sim::Ds18b20>(sim::makeProfileRom(genuine, 0x51));
        thermometer->setProfile(genuine);
        thermometer->setTemperature(21.5);
        auto device = std::make_shared<sim::StepFaultDevice>(thermometer, line->bus.faults());
        line->bus.attach(device);
        const auto id = static_cast<std::int32_t>(OneWireOpen("COM1", OW_ANY_PORT));
        EXPECT_NE(id, 0);
        const auto& rom = thermometer->rom();
        if (converted) {
            EXPECT_EQ(OneWireConvertAll(id), 1);
            platform::sim::advanceNs(700'000'000);
        }
        const SettingsResult before = thermometer::applySettings(
            id, rom, {kInForce.resolutionBits, kInForce.alarmLow, kInForce.alarmHigh, false}, 3);
        EXPECT_TRUE(before.ok()) << before.error;

        device->arm(fault);
        Outcome o;
        o.result = thermometer::applySettings(
            id, rom, {kAsked.resolutionBits, kAsked.alarmLow, kAsked.alarmHigh, persist}, 3);
        o.struck = device->struck();
        device->disarm();
        const auto& pad = thermometer->scratchpad();
        o.scratchpad = truth({pad[2], pad[3], pad[4]}, kInForce);
        o.eeprom = truth(thermometer->eeprom(), kStored);
        OneWireClose(id);
        return o;
    }
};

// What one trial must show: each claim true (unknown only where the link never came back), the new
// settings everywhere on success, neither the settings before nor the new ones nowhere, and no failure
// put on a device that never failed.
void expectSound(const Outcome& o, bool linkComesBack, const std::string& trial) {
    SCOPED_TRACE(trial + ": " + o.result.error);
    const SettingsResult& r = o.result;
    if (r.scratchpad != Held::unknown) {
        EXPECT_STREQ(nameOf(r.scratchpad), nameOf(o.scratchpad)) << "the scratchpad";
    }
    if (r.eeprom != Held::unknown) {
        EXPECT_STREQ(nameOf(r.eeprom), nameOf(o.eeprom)) << "the EEPROM";
    }
    if (linkComesBack) {
        EXPECT_NE(o.scratchpad, Held::other);
        EXPECT_NE(o.eeprom, Held::other);
        EXPECT_NE(r.scratchpad, Held::unknown);
        EXPECT_NE(r.eeprom, Held::unknown);
    }
    if (r.ok()) {
        EXPECT_EQ(o.scratchpad, Held::asked);
        EXPECT_EQ(o.eeprom, Held::asked);
    }
    EXPECT_NE(r.failure, SettingsFailure::notTaken);
    EXPECT_NE(r.failure, SettingsFailure::notKept);
    if (r.settingsRead && (r.scratchpad == Held::asked || r.scratchpad == Held::asFound)) {
        EXPECT_EQ(r.settings, r.scratchpad == Held::asked ? kAsked : kInForce) << "the settings shown";
    }
}

// The figures per kind of fault: trials in which it struck, successes, trials that left a place with
// neither the old settings nor the new ones, failures with the new ones in place everywhere, results that
// could not tell, and the end states as scratchpad/EEPROM.
struct Tally {
    int trials = 0;
    int ok = 0;
    int neither = 0;
    int failedAllNew = 0;
    int unknown = 0;
    std::map<std::string, int> states;
};

void count(Tally& t, const Outcome& o) {
    ++t.trials;
    t.ok += o.result.ok();
    t.neither += o.scratchpad == Held::other || o.eeprom == Held::other;
    t.failedAllNew += !o.result.ok() && o.scratchpad == Held::asked && o.eeprom == Held::asked;
    t.unknown += o.result.scratchpad == Held::unknown || o.result.eeprom == Held::unknown;
    t.states[std::string(nameOf(o.scratchpad)) + "/" + nameOf(o.eeprom)]++;
}

void print(const std::string& row, const Tally& t) {
    std::string states;
    for (const auto& [state, n] : t.states) states += " " + state + " " + std::to_string(n);
    std::printf("%-18s trials %4d  ok %4d  neither %3d  failed all new %3d  told unknown %2d  end:%s\n",
                row.c_str(), t.trials, t.ok, t.neither, t.failedAllNew, t.unknown, states.c_str());
}

TEST_F(SettingsFaultTest, PersistInterruptedAtEveryStepLeavesOldOrNewSettingsAndSaysWhich) {
    std::mt19937_64 rng(2026);
    std::map<std::string, Tally> byKind;
    std::map<std::string, Tally> byStep;
    const auto trial = [&](const char* kind, const Step& step, const StepFault& fault, bool converted,
                           std::uint64_t seed) {
        const Outcome o = run(fault, converted, seed);
        const std::string name =
            std::string(kind) + " at " + stepName(step) + " seed " + std::to_string(seed);
        const bool linkComesBack = fault.durationNs != sim::kForeverNs;
        if (!o.struck) {
            // The exchange never got this far: nothing went wrong.
            EXPECT_TRUE(o.result.ok()) << name << ": " << o.result.error;
            return;
        }
        expectSound(o, linkComesBack, name);
        count(byKind[kind], o);
        count(byStep[stepName(step)], o);
    };
    for (const Step& step : kSteps) {
        // Outages from 5 ms (one try lost) to 1.2 s (every try of a step and more), and noise from a few
        // spoiled reads to most of them, each for a random while.
        for (int n = 0; n < 16; ++n) {
            const std::uint64_t silentMs = std::uniform_int_distribution<std::uint64_t>(5, 1200)(rng);
            trial("silent 5-1200 ms", step,
                  {step.command, step.occurrence, StepFaultKind::silent, silentMs * 1'000'000}, n % 2 == 1,
                  rng());
            const double rate = std::uniform_real_distribution<double>(0.005, 0.08)(rng);
            const std::uint64_t noisyMs = std::uniform_int_distribution<std::uint64_t>(50, 1000)(rng);
            trial("flipped bits", step,
                  {step.command, step.occurrence, StepFaultKind::flip, noisyMs * 1'000'000, rate}, n % 2 == 1,
                  rng());
        }
        trial("silent for good", step,
              {step.command, step.occurrence, StepFaultKind::silent, sim::kForeverNs}, true, 1);
        for (const bool converted : {false, true}) {
            trial("glitch before", step, {step.command, step.occurrence, StepFaultKind::glitchBefore},
                  converted, 1);
            trial("glitch after", step, {step.command, step.occurrence, StepFaultKind::glitchAfter},
                  converted, 1);
        }
    }
    for (const auto& [kind, tally] : byKind) print(kind, tally);
    for (const Step& step : kSteps)
        if (const auto t = byStep.find(stepName(step)); t != byStep.end()) print(t->first, t->second);
}

// The shapes the table above holds, pinned: which step failed, what each place holds and what is said.
TEST_F(SettingsFaultTest, EachKindOfFailureEndsInAKnownState) {
    constexpr std::uint64_t kOutageNs =
        400'000'000;  // longer than a step's four tries, shorter than patience
    const struct Case {
        const char* what;
        StepFault fault;
        bool persist;
        SettingsFailure failure;
        const char* error;  // how the message starts
        Held scratchpad, eeprom;
        bool restarted;
    } cases[] = {
        {"link lost after Recall: the settings in force go back",
         {kCmdReadScratchpad, 3, StepFaultKind::silent, kOutageNs},
         true,
         SettingsFailure::link,
         "чтение EEPROM: ",
         Held::asFound,
         Held::asFound,
         false},
        {"link lost at the write",
         {kCmdWriteScratchpad, 1, StepFaultKind::silent, kOutageNs},
         true,
         SettingsFailure::link,
         "запись блокнота: ",
         Held::asFound,
         Held::asFound,
         false},
        {"link lost at the write, without --persist",
         {kCmdWriteScratchpad, 1, StepFaultKind::silent, kOutageNs},
         false,
         SettingsFailure::link,
         "запись блокнота: ",
         Held::asFound,
         Held::asFound,
         false},
        {"the copy's answer lost: Recall shows it was made",
         {kCmdCopyScratchpad, 1, StepFaultKind::silent, kOutageNs},
         true,
         SettingsFailure::none,
         "",
         Held::asked,
         Held::asked,
         false},
        {"the proof's reads lost for a while",
         {kCmdRecallEeprom, 2, StepFaultKind::silent, kOutageNs},
         true,
         SettingsFailure::none,
         "",
         Held::asked,
         Held::asked,
         false},
        {"power lost before the copy: copied again",
         {kCmdCopyScratchpad, 1, StepFaultKind::glitchBefore},
         true,
         SettingsFailure::none,
         "",
         Held::asked,
         Held::asked,
         true},
        {"power lost after the write: written again",
         {kCmdWriteScratchpad, 1, StepFaultKind::glitchAfter},
         true,
         SettingsFailure::none,
         "",
         Held::asked,
         Held::asked,
         true},
        {"power lost at every copy",
         {kCmdCopyScratchpad, 1, StepFaultKind::glitchBefore, 0, 0, true},
         true,
         SettingsFailure::powerLost,
         "устройство перезапускалось",
         Held::asked,
         Held::asFound,
         true},
        {"link gone for good before anything was written",
         {kCmdReadScratchpad, 1, StepFaultKind::silent, sim::kForeverNs},
         true,
         SettingsFailure::link,
         "блокнот: ",
         Held::asFound,
         Held::asFound,
         false},
        {"link gone for good after Recall",
         {kCmdReadScratchpad, 3, StepFaultKind::silent, sim::kForeverNs},
         true,
         SettingsFailure::link,
         "чтение EEPROM: ",
         Held::unknown,
         Held::asFound,
         false},
        {"link gone for good at the proof",
         {kCmdRecallEeprom, 2, StepFaultKind::silent, sim::kForeverNs},
         true,
         SettingsFailure::link,
         "проверка EEPROM: ",
         Held::unknown,
         Held::unknown,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.fault, true, 1, c.persist);
        ASSERT_TRUE(o.struck);
        EXPECT_EQ(o.result.failure, c.failure);
        EXPECT_EQ(o.result.error.rfind(c.error, 0), 0u) << o.result.error;
        EXPECT_EQ(o.result.scratchpad, c.scratchpad);
        EXPECT_EQ(o.result.eeprom, c.eeprom);
        EXPECT_EQ(o.result.restarted, c.restarted);
        expectSound(o, c.fault.durationNs != sim::kForeverNs, c.what);
    }
}

}  // namespace
}  // namespace zorvane::testing
