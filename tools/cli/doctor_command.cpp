// `doctor`: the checks of doctor_steps.h in order, each printed as it finishes; exit 0 only when every
// step is ok (a warning is ok). A stop request ends it between devices, never inside a probe.
#include "onewire/onewire.h"
#include "platform/port_open_failure.h"
#include "tools/cli/commands.h"
#include "tools/cli/doctor_platform.h"
#include "tools/cli/doctor_steps.h"

namespace zorvane::cli {

namespace {

class Report {
  public:
    explicit Report(const CommandContext& context) : context_(context) {}
    // Prints the step; true when the steps after it can go on.
    bool print(const StepResult& step, const std::string& indent = "") {
        allOk_ = allOk_ && step.ok;
        const char* mark = !step.ok ? "СБОЙ  " : step.warning ? "ВНИМ  " : "ок    ";
        context_.print(mark + indent + step.text + "\n");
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
        report.print({false, "Порт " + port + " не открывается: " + platform::portOpenFailureCause(port)});
        return report.exitStatus();
    }
    report.print({true, "Порт " + port + " открыт"});
    const auto check = [&](const std::string& what, const auto& step) {
        context.showProgress("Проверка: " + what + "…");
        return report.print(step());
    };
    const bool lineUsable = check("эхо на 115200 бод", [&] { return checkEchoes(id); }) &&
                            check("задержка ответа адаптера", [&] { return checkLatency(id, port); }) &&
                            check("сброс", [&] { return checkReset(id); });
    if (lineUsable) {
        context.showProgress("Поиск устройств…");
        const SearchStep search = checkSearch(id, context.retries, [&](std::size_t found) {
            context.showProgress("Поиск устройств: найдено " + std::to_string(found) + "…");
        });
        if (report.print(search.step)) {
            for (std::size_t i = 0; i < search.roms.size(); ++i) {
                // Between devices only: each probe puts back what it wrote before this is asked.
                if (context.stopRequested()) {
                    report.print({false, "проверка прервана: остальные устройства не проверены"});
                    break;
                }
                const Rom& rom = search.roms[i];
                const std::string name = "Устройство " + romText(rom);
                if (rom[0] != kFamilyThermometer) {
                    report.print({true, name + ": семейство " + familyText(rom[0]) +
                                            ", не термометр, не проверяется"});
                    continue;
                }
                context.print("      " + name + " (DS18B20)\n");
                context.showProgress("Проверка устройства " + std::to_string(i + 1) + " из " +
                                     std::to_string(search.roms.size()) + "…");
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
