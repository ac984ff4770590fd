// `config`: the settings of one thermometer, shown or written through the thermometer layer's checked
// writes. A device that did not take or keep them is a failure (exit 1); limits that cannot be are a usage
// error (exit 2). After a failed write the message says what the scratchpad and the EEPROM hold, as far as
// the device could be read back.
#include "common/translate.h"
#include "tools/cli/commands.h"
#include "tools/cli/row_format.h"

namespace zorvane::cli {

namespace {

using thermometer::Held;

std::string inForceText(Held held) {
    switch (held) {
        case Held::asFound:
            return tr("действуют прежние настройки");
        case Held::asked:
            return tr("новые настройки действуют");
        case Held::other:
            return tr("действуют не прежние и не новые настройки");
        case Held::unknown:
            return tr("какие настройки действуют, проверить не удалось");
    }
    return "";
}

std::string storedText(Held held) {
    switch (held) {
        case Held::asFound:
            return tr("EEPROM хранит прежние");
        case Held::asked:
            return tr("EEPROM хранит новые");
        case Held::other:
            return tr("EEPROM хранит не прежние и не новые");
        case Held::unknown:
            return tr("что хранит EEPROM, проверить не удалось");
    }
    return "";
}

// Where a failed write left the device: the settings in force and, with --persist, the EEPROM's.
std::string leftText(const thermometer::SettingsResult& r, bool persist) {
    if (!persist)
        return r.scratchpad == Held::asFound ? tr("настройки не изменены") : inForceText(r.scratchpad);
    if (r.scratchpad == Held::asFound && r.eeprom == Held::asFound)
        return tr("настройки не изменены ни в блокноте, ни в EEPROM");
    if (r.scratchpad == Held::asked && r.eeprom == Held::asFound)
        return tr("новые настройки действуют до отключения питания, EEPROM хранит прежние");
    if (r.scratchpad == Held::unknown && r.eeprom == Held::unknown)
        return tr("какие настройки действуют и что хранит EEPROM, проверить не удалось");
    if (r.scratchpad == Held::unknown && r.eeprom == Held::asFound)
        return tr(
            "какие настройки действуют, проверить не удалось; EEPROM хранит прежние, после отключения "
            "питания будут они");
    return inForceText(r.scratchpad) + "; " + storedText(r.eeprom);
}

}  // namespace

int runConfig(const CommandContext& context, const std::string& port, const Rom& rom,
              const thermometer::SettingsChange& change) {
    const OpenPort open(context, port);
    if (!open.isOpen()) return kExitFailed;
    const thermometer::SettingsResult result =
        thermometer::applySettings(open.id(), rom, change, context.retries);
    if (result.failure == thermometer::SettingsFailure::badLimits) {
        context.message("zorvane-cli: " + result.error);
        return kExitUsage;
    }
    // What could be read stands, also after a failure: the settings then in force.
    if (result.settingsRead && result.scratchpad != Held::unknown)
        context.print(settingsText(context.style.format, rom, result.settings, result.parasite));
    if (!result.ok()) {
        const bool wrote = change.writes() && result.failure != thermometer::SettingsFailure::parasite;
        context.message(romText(rom) + ": " + result.error +
                        (wrote ? "; " + leftText(result, change.persist) : ""));
        return kExitFailed;
    }
    const auto say = [&](const char* text) { context.message(romText(rom) + ": " + text); };
    if (result.restarted)
        say(
            tr("у устройства пропадало питание во время записи; настройки проверены после этого, проверьте "
               "питание датчика"));
    if (change.persist)
        say(result.copied ? tr("настройки сохранены в EEPROM")
                          : tr("EEPROM уже хранит эти настройки, запись не нужна"));
    if (change.persist && result.mayForget)
        say(tr(
            "байт 7 блокнота 0x66, как у клонов семейства D: у некоторых из них настройки хранятся только до "
            "отключения питания; проверьте их после отключения"));
    return context.outputLost ? kExitFailed : kExitOk;
}

}  // namespace zorvane::cli
