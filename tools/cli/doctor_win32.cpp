// The Windows port names and the latency timer's advice.
#include <windows.h>

#include "common/translate.h"
#include "platform/win32/wide_text.h"
#include "tools/cli/doctor_platform.h"

namespace zorvane::cli {

std::string resolvePortName(const std::string& typed) {
    return typed;
}

std::string latencyTimerHint(const std::string& name) {
    return fill(tr("уменьшите таймер задержки до 1 мс: Диспетчер устройств → {} → Параметры порта → "
                   "Дополнительно → Время ожидания (Latency Timer)"),
                {name});
}

}  // namespace zorvane::cli
