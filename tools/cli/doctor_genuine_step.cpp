// The doctor's genuine-or-clone line: the thermometer layer's verdict on what the probe gathered.
#include "tools/cli/doctor_steps.h"

namespace zorvane::cli {

StepResult genuineStep(const thermometer::GenuineProbe& probe) {
    if (!probe.restored)
        return {false, "подлинность: " + probe.error + "; проверьте разрешение и пределы командой config"};
    const std::string verdict = thermometer::genuineVerdictText(thermometer::judgeGenuine(probe.evidence));
    if (!probe.error.empty())
        return {false, "подлинность не проверена до конца (" + probe.error + "); " + verdict};
    StepResult step{true, verdict};
    step.note = true;
    return step;
}

}  // namespace zorvane::cli
