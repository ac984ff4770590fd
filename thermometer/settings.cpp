// A thermometer's settings as bytes and limits, and the reads and writes that every use of them shares,
// each tried again within the retries.
#include "thermometer/settings.h"

#include "common/translate.h"
#include "onewire/onewire.h"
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
        error = linkStatusText(OneWireLastError());
    }
    return false;
}

}  // namespace

ScratchpadRead readDeviceScratchpad(std::int32_t id, const Rom& rom, int retries) {
    ScratchpadRead result;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (!OneWireMatchReadScratchpad(rom.data(), result.bytes.data(), id)) {
            result.error = linkStatusText(OneWireLastError());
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

ScratchpadRead recallEeprom(std::int32_t id, const Rom& rom, int retries) {
    ScratchpadRead result;
    if (!retried(retries, result.error, [&] { return OneWireMatchRecallEeprom(rom.data(), id) == 1; }))
        return result;
    return readDeviceScratchpad(id, rom, retries);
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
    if (!inRange(s.alarmLow) || !inRange(s.alarmHigh))
        return tr("пределы тревоги должны быть от -55 до 125 °C");
    if (s.alarmLow > s.alarmHigh)
        return fill(tr("нижний предел тревоги {} °C выше верхнего {} °C"),
                    {std::to_string(s.alarmLow), std::to_string(s.alarmHigh)});
    if (s.resolutionBits < kLowestResolution || s.resolutionBits > kHighestResolution)
        return tr("разрешение должно быть 9, 10, 11 или 12 бит");
    return "";
}

SettingsResult readSettings(std::int32_t id, const Rom& rom, int retries, Scratchpad* bytes) {
    SettingsResult result;
    int parasite = 0;
    std::string error;
    if (!retried(retries, error, [&] { return OneWireReadPowerSupply(rom.data(), &parasite, id) == 1; })) {
        result.failure = SettingsFailure::link;
        result.error = fill(tr("питание: {}"), {error});
        return result;
    }
    result.parasite = parasite != 0;
    const ScratchpadRead pad = readDeviceScratchpad(id, rom, retries);
    if (!pad.ok) {
        result.failure = SettingsFailure::link;
        result.error = fill(tr("блокнот: {}"), {pad.error});
        return result;
    }
    result.settings = settingsOf(pad.bytes);
    result.settingsRead = true;
    if (bytes) *bytes = pad.bytes;
    return result;
}

}  // namespace zorvane::thermometer
