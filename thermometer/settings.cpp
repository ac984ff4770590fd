// Reading and writing a thermometer's settings over the link's addressed operations, every write checked by
// reading the scratchpad back.
#include "thermometer/settings.h"

#include "onewire/onewire.h"
#include "thermometer/genuine_check.h"
#include "thermometer/resolution.h"

namespace zorvane::thermometer {

namespace {

constexpr std::size_t kThByte = 2;
constexpr std::size_t kTlByte = 3;

// A link operation tried again within the retries.
template <class Operation>
bool retried(int retries, std::string& error, Operation operation) {
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (operation()) return true;
        error = OneWireErrorText(OneWireLastError());
    }
    return false;
}

bool writePad(std::int32_t id, const Rom& rom, const Settings& settings, int retries, std::string& error) {
    return writeSettingsBytes(id, rom, settingsBytes(settings), retries, error);
}

// What the device must read back after a write of `settings` over `before`: the three bytes as written,
// the temperature and the reserved bytes 5 and 7 as they were. Byte 6 is left out: some clones put the
// third byte written there, and it changes with every conversion anyway.
std::string takenDifference(const Scratchpad& before, const Scratchpad& after, const Settings& settings) {
    const SettingsBytes b = settingsBytes(settings);
    if (after[kThByte] != b.th || after[kTlByte] != b.tl) return "пределы тревоги не совпали при чтении";
    if (after[kConfigByte] != b.config)
        return "разрешение " + std::to_string(resolutionFromConfig(after[kConfigByte])) + " бит вместо " +
               std::to_string(settings.resolutionBits);
    for (std::size_t i : {0u, 1u, 5u, 7u})
        if (after[i] != before[i]) return "изменился байт " + std::to_string(i) + " блокнота";
    return "";
}

SettingsResult failed(SettingsResult result, SettingsFailure failure, std::string error) {
    result.failure = failure;
    result.error = std::move(error);
    return result;
}

Settings merged(const Settings& inForce, const SettingsChange& change) {
    Settings s = inForce;
    if (change.resolutionBits) s.resolutionBits = *change.resolutionBits;
    if (change.alarmLow) s.alarmLow = *change.alarmLow;
    if (change.alarmHigh) s.alarmHigh = *change.alarmHigh;
    return s;
}

// What the EEPROM holds, seen through Recall (which loads it into the scratchpad).
ScratchpadRead recalled(std::int32_t id, const Rom& rom, int retries) {
    ScratchpadRead result;
    if (!retried(retries, result.error, [&] { return OneWireMatchRecallEeprom(rom.data(), id) == 1; }))
        return result;
    return readDeviceScratchpad(id, rom, retries);
}

bool sameSettingsBytes(const Scratchpad& a, const Scratchpad& b) {
    return a[kThByte] == b[kThByte] && a[kTlByte] == b[kTlByte] && a[kConfigByte] == b[kConfigByte];
}

}  // namespace

ScratchpadRead readDeviceScratchpad(std::int32_t id, const Rom& rom, int retries) {
    ScratchpadRead result;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (!OneWireMatchReadScratchpad(rom.data(), result.bytes.data(), id)) {
            result.error = OneWireErrorText(OneWireLastError());
            continue;
        }
        const ScratchpadVerdict verdict = judgeScratchpad(result.bytes, false);
        if (verdict.crcHeld()) {
            result.ok = true;
            return result;
        }
        result.error = failureText(verdict.failure);
    }
    return result;
}

bool writeSettingsBytes(std::int32_t id, const Rom& rom, const SettingsBytes& b, int retries,
                        std::string& error) {
    return retried(retries, error,
                   [&] { return OneWireMatchWriteScratchpad(rom.data(), b.th, b.tl, b.config, id) == 1; });
}

SettingsBytes settingsBytes(const Settings& settings) {
    return {static_cast<std::uint8_t>(static_cast<std::int8_t>(settings.alarmHigh)),
            static_cast<std::uint8_t>(static_cast<std::int8_t>(settings.alarmLow)),
            configForResolution(settings.resolutionBits)};
}

Settings settingsOf(const Scratchpad& bytes) {
    return {resolutionFromConfig(bytes[kConfigByte]), static_cast<std::int8_t>(bytes[kTlByte]),
            static_cast<std::int8_t>(bytes[kThByte])};
}

std::string limitsProblem(const Settings& s) {
    const auto inRange = [](int c) { return c >= kLowestAlarmCelsius && c <= kHighestAlarmCelsius; };
    if (!inRange(s.alarmLow) || !inRange(s.alarmHigh)) return "пределы тревоги должны быть от -55 до 125 °C";
    if (s.alarmLow > s.alarmHigh)
        return "нижний предел тревоги " + std::to_string(s.alarmLow) + " °C выше верхнего " +
               std::to_string(s.alarmHigh) + " °C";
    if (s.resolutionBits < kLowestResolution || s.resolutionBits > kHighestResolution)
        return "разрешение должно быть 9, 10, 11 или 12 бит";
    return "";
}

SettingsResult readSettings(std::int32_t id, const Rom& rom, int retries) {
    SettingsResult result;
    int parasite = 0;
    std::string error;
    if (!retried(retries, error, [&] { return OneWireReadPowerSupply(rom.data(), &parasite, id) == 1; }))
        return failed(result, SettingsFailure::link, "питание: " + error);
    result.parasite = parasite != 0;
    const ScratchpadRead pad = readDeviceScratchpad(id, rom, retries);
    if (!pad.ok) return failed(result, SettingsFailure::link, "блокнот: " + pad.error);
    result.settings = settingsOf(pad.bytes);
    return result;
}

SettingsResult applySettings(std::int32_t id, const Rom& rom, const SettingsChange& change, int retries) {
    SettingsResult result = readSettings(id, rom, retries);
    if (!result.ok() || !change.writes()) return result;
    const Settings inForce = result.settings;
    const Settings wanted = merged(inForce, change);
    if (const std::string problem = limitsProblem(wanted); !problem.empty())
        return failed(result, SettingsFailure::badLimits, problem);
    // A passive adapter gives no strong pull-up, and a parasite-powered part cannot write its EEPROM
    // without one: refused before anything is written.
    if (change.persist && result.parasite)
        return failed(result, SettingsFailure::parasite,
                      "питание паразитное: без сильной подтяжки пассивный адаптер не может сохранить "
                      "настройки в EEPROM; подключите вывод VDD к питанию 3-5 В");

    std::string error;
    ScratchpadRead eeprom;
    if (change.persist) {
        // Recall overwrites the scratchpad with what the EEPROM holds: learnt before the write.
        eeprom = recalled(id, rom, retries);
        if (!eeprom.ok) return failed(result, SettingsFailure::link, "чтение EEPROM: " + eeprom.error);
    }
    const ScratchpadRead before = readDeviceScratchpad(id, rom, retries);
    if (!before.ok) return failed(result, SettingsFailure::link, "блокнот: " + before.error);
    if (!writePad(id, rom, wanted, retries, error))
        return failed(result, SettingsFailure::link, "запись блокнота: " + error);
    const ScratchpadRead after = readDeviceScratchpad(id, rom, retries);
    if (!after.ok) return failed(result, SettingsFailure::link, "чтение после записи: " + after.error);
    result.settings = settingsOf(after.bytes);
    if (const std::string difference = takenDifference(before.bytes, after.bytes, wanted);
        !difference.empty()) {
        // Leave the device as it was found rather than half changed.
        if (!writePad(id, rom, inForce, retries, error))
            return failed(result, SettingsFailure::notRestored,
                          "устройство не приняло настройки (" + difference +
                              ") и прежние не удалось вернуть: " + error);
        if (const ScratchpadRead restored = readDeviceScratchpad(id, rom, retries); restored.ok)
            result.settings = settingsOf(restored.bytes);
        return failed(result, SettingsFailure::notTaken, "устройство не приняло настройки: " + difference);
    }
    if (!change.persist) return result;

    // Recall cannot tell volatile cells from an EEPROM; the family's mark can at least be named.
    result.mayForget = familyDScratchpad(after.bytes);
    // Never twice for the same values: an EEPROM that already holds them is left alone.
    if (sameSettingsBytes(eeprom.bytes, after.bytes)) return result;
    if (!retried(0, error, [&] { return OneWireMatchCopyScratchpad(rom.data(), id) == 1; }))
        return failed(result, SettingsFailure::link, "копирование в EEPROM: " + error);
    result.copied = true;
    const ScratchpadRead proof = recalled(id, rom, retries);
    if (!proof.ok) return failed(result, SettingsFailure::link, "проверка EEPROM: " + proof.error);
    result.settings = settingsOf(proof.bytes);
    if (!sameSettingsBytes(proof.bytes, after.bytes)) {
        // Recall brought back what the EEPROM kept; the new settings stay in force until power-off.
        if (writePad(id, rom, wanted, retries, error))
            if (const ScratchpadRead again = readDeviceScratchpad(id, rom, retries); again.ok)
                result.settings = settingsOf(again.bytes);
        return failed(result, SettingsFailure::notKept, "устройство не сохранило настройки");
    }
    return result;
}

}  // namespace zorvane::thermometer
