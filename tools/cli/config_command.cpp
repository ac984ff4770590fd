// `config`: the settings of one thermometer, shown or written through the thermometer layer's checked
// writes. A device that did not take or keep them is a failure (exit 1); limits that cannot be are a usage
// error (exit 2).
#include "tools/cli/commands.h"
#include "tools/cli/row_format.h"

namespace zorvane::cli {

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
    const bool shown = result.ok() || result.failure == thermometer::SettingsFailure::notTaken ||
                       result.failure == thermometer::SettingsFailure::notKept;
    if (shown) context.print(settingsText(context.style.format, rom, result.settings, result.parasite));
    if (!result.ok()) {
        context.message(romText(rom) + ": " + result.error);
        return kExitFailed;
    }
    if (change.persist)
        context.message(result.copied ? romText(rom) + ": настройки сохранены в EEPROM"
                                      : romText(rom) + ": EEPROM уже хранит эти настройки, запись не нужна");
    if (change.persist && result.mayForget)
        context.message(romText(rom) +
                        ": байт 7 блокнота 0x66, как у клонов семейства D: у некоторых из них настройки "
                        "хранятся только до отключения питания; проверьте их после отключения");
    return context.outputLost ? kExitFailed : kExitOk;
}

}  // namespace zorvane::cli
