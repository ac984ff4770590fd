// `log`: a round of readings per period on a schedule aligned to the start, each row written whole as soon
// as it is read. With no ROM given the bus is searched again every minute, so a sensor plugged in joins.
#include <algorithm>

#include "platform/clock.h"
#include "thermometer/reader.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_set.h"
#include "tools/cli/log_schedule.h"
#include "tools/cli/output_file.h"

namespace zorvane::cli {

namespace {

constexpr std::uint64_t kRescanUs = 60'000'000;
// Sleeps are cut into steps this long, so a stop request is seen promptly.
constexpr std::uint64_t kSleepStepUs = 50'000;

// Sleeps until `untilUs` on the monotonic clock; false when a stop was requested meanwhile.
bool sleepUntil(const CommandContext& context, std::uint64_t untilUs) {
    for (;;) {
        if (context.stopRequested()) return false;
        const std::uint64_t now = platform::clockUs();
        if (now >= untilUs) return true;
        const std::uint64_t step = std::min(untilUs - now, kSleepStepUs);
        platform::sleepMs(static_cast<std::uint32_t>((step + 999) / 1000));
    }
}

}  // namespace

int runLog(const CommandContext& context, const std::string& port, const std::vector<Rom>& roms,
           const LogOptions& options) {
    const bool toFile = options.output && *options.output != kStandardOutputName;
    const std::string header = readingHeader(context.style);
    // A file that is there is checked before the bus is touched; a new one is made only once the bus
    // answers, so a port that fails leaves no file with a header and no row.
    OutputOpen output;
    const auto openFile = [&](bool create) {
        output = openOutput(*options.output, header, create);
        if (!output.notice.empty()) context.message(output.notice);
        if (!output.error.empty()) context.message(output.error);
        return output.error.empty();
    };
    if (toFile && !openFile(false)) return kExitFailed;
    const OpenPort open(context, port);
    if (!open.isOpen()) return kExitFailed;
    DeviceSet devices(roms);
    if (!devices.refresh(context, open.id())) return kExitFailed;
    if (toFile && !output.sink && !openFile(true)) return kExitFailed;
    LineSink* rows = toFile ? output.sink.get() : &context.out;
    if (!toFile && !header.empty() && !rows->write(header)) {
        context.message("Не удалось вывести строку журнала");
        return kExitFailed;
    }

    thermometer::ThermometerReader reader(open.id(), context.readerOptions());
    const std::uint64_t startUs = platform::clockUs();
    LogSchedule schedule(startUs, options.periodUs);
    std::uint64_t lastScanUs = startUs;
    bool allRead = true;
    for (std::uint64_t taken = 0; !options.count || taken < *options.count; ++taken) {
        const std::uint64_t k = schedule.nextPeriod(platform::clockUs());
        if (!sleepUntil(context, schedule.periodStartUs(k))) return kExitOk;
        schedule.take(k);
        if (devices.searching() && platform::clockUs() - lastScanUs >= kRescanUs) {
            (void)devices.refresh(context, open.id());
            lastScanUs = platform::clockUs();
        }
        for (const auto& reading : reader.readRound(devices.roms())) {
            allRead = allRead && reading.ok();
            if (!rows->write(readingRow(context.style, context.nowUnix(), reading))) {
                if (context.stopRequested()) return kExitOk;
                context.message(toFile ? "Не удалось записать в файл " + *options.output
                                       : std::string("Не удалось вывести строку журнала"));
                return kExitFailed;
            }
        }
        if (context.stopRequested()) return kExitOk;
    }
    return allRead ? kExitOk : kExitFailed;
}

}  // namespace zorvane::cli
