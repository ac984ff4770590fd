// `alarms`: one conversion on the whole bus, then a row for each device in alarm (none: no rows, exit 0).
#include "common/translate.h"
#include "thermometer/alarms.h"
#include "tools/cli/commands.h"
#include "tools/cli/row_format.h"

namespace zorvane::cli {

int runAlarms(const CommandContext& context, const std::string& port) {
    const OpenPort open(context, port);
    if (!open.isOpen()) return kExitFailed;
    const thermometer::AlarmRound round = thermometer::readAlarms(
        open.id(), context.retries, [&context] { return context.nowMs(); }, context.stopRequested);
    if (!round.ok) {
        context.message(fill(tr("Порт {}: {}"), {port, round.error}));
        return kExitFailed;
    }
    context.print(alarmHeader(context.style.format));
    bool allRead = true;
    for (const auto& row : round.rows) {
        allRead = allRead && row.reading.ok();
        context.print(alarmRow(context.style.format, row.reading.timeMs / 1000, row));
    }
    return allRead && !context.outputLost ? kExitOk : kExitFailed;
}

}  // namespace zorvane::cli
