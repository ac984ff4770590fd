// The doctor's genuine-or-clone line: the thermometer layer's verdict on what the probe gathered.
#include "common/translate.h"
#include "tools/cli/doctor_steps.h"

namespace zorvane::cli {

StepResult genuineStep(const thermometer::GenuineProbe& probe) {
    if (!probe.restored)
        return {false,
                fill(tr("подлинность: {}; проверьте разрешение и пределы командой config"), {probe.error})};
    const thermometer::GenuineVerdict verdict = thermometer::judgeGenuine(probe.evidence);
    const std::string text = thermometer::genuineVerdictText(verdict);
    if (!probe.error.empty())
        return {false, fill(tr("подлинность не проверена до конца ({}); {}"), {probe.error, text})};
    // A clone works as a thermometer: worth knowing (its conversion time, its EEPROM), not a failure.
    StepResult step{true, text};
    step.warning = !verdict.genuine;
    return step;
}

}  // namespace zorvane::cli
