// `doctor`: the checks of doctor_steps.h in order, each printed as it finishes; exit 0 only when every
// step is ok (a warning is ok). A stop request ends it between devices, never inside a probe.
#include "common/translate.h"
#include "onewire/onewire.h"
#include "platform/port_open_failure.h"
#include "tools/cli/commands.h"
#include "tools/cli/doctor_platform.h"
#include "tools/cli/doctor_steps.h"
#include "tools/cli/row_format.h"

namespace zorvane::cli {

namespace {

// The marks' column: "СБОЙ" and two spaces.
constexpr std::size_t kMarkWidth = 6;

class Report {
  public:
    explicit Report(const CommandContext& context) : context_(context) {}
    // Prints the step; true when the steps after it can go on.
    bool print(const StepResult& step, const std::string& indent = "") {
        allOk_ = allOk_ && step.ok;
        const char* mark = !step.ok ? tr("СБОЙ") : step.warning ? tr("ВНИМ") : tr("ок");
        context_.print(padRight(mark, kMarkWidth) + indent + step.text + "\n");
        return !step.stop;
    }
    int exitStatus() const { return allOk_ && !context_.outputLost ? kExitOk : kExitFailed; }

  private:
    const CommandContext& context_;
    bool allOk_ = true;
};

}  // namespace

int runDoctor(const CommandContext& context, const std::string& port) {
    Report report(context);
    const auto id = static_cast<std::int32_t>(OneWireOpen(port.c_str(), OW_ANY_PORT));
    if (id == 0) {
        report.print(
            {false, fill(tr("Порт {} не открывается: {}"), {port, platform::portOpenFailureCause(port)})});
        return report.exitStatus();
    }
    report.print({true, fill(tr("Порт {} открыт"), {port})});
    const auto check = [&](const char* what, const auto& step) {
        context.showProgress(fill(tr("Проверка: {}…"), {what}));
        return report.print(step());
    };
    const bool lineUsable = check(tr("эхо на 115200 бод"), [&] { return checkEchoes(id); }) &&
                            check(tr("задержка ответа адаптера"), [&] { return checkLatency(id, port); }) &&
                            check(tr("сброс"), [&] { return checkReset(id); });
    if (lineUsable) {
        context.showProgress(tr("Поиск устройств…"));
        const SearchStep search = checkSearch(id, context.retries, [&](std::size_t found) {
            context.showProgress(fill(tr("Поиск устройств: найдено {}…"), {std::to_string(found)}));
        });
        if (report.print(search.step)) {
            for (std::size_t i = 0; i < search.roms.size(); ++i) {
                // Between devices only: each probe puts back what it wrote before this is asked.
                if (context.stopRequested()) {
                    report.print({false, tr("проверка прервана: остальные устройства не проверены")});
                    break;
                }
                const Rom& rom = search.roms[i];
                if (rom[0] != kFamilyThermometer) {
                    report.print({true, fill(tr("Устройство {}: семейство {}, не термометр, не проверяется"),
                                             {romText(rom), familyText(rom[0])})});
                    continue;
                }
                context.print(std::string(kMarkWidth, ' ') +
                              fill(tr("Устройство {} (DS18B20)"), {romText(rom)}) + "\n");
                context.showProgress(fill(tr("Проверка устройства {} из {}…"),
                                          {std::to_string(i + 1), std::to_string(search.roms.size())}));
                const thermometer::GenuineProbe genuine = thermometer::probeGenuine(id, rom, context.retries);
                for (const auto& step : checkDevice(id, rom, context.retries)) report.print(step, "  ");
                report.print(genuineStep(genuine), "  ");
            }
        }
    }
    (void)OneWireClose(id);
    return report.exitStatus();
}

}  // namespace zorvane::cli
