// The alarm round over the link: Convert T for every device, the conversion wait, Alarm Search with the
// burst search and one addressed read per device found.
#include "thermometer/alarms.h"

#include <algorithm>

#include "common/translate.h"
#include "onewire/onewire.h"
#include "thermometer/conversion.h"
#include "thermometer/resolution.h"
#include "thermometer/scratchpad.h"

namespace zorvane::thermometer {

namespace {

struct AlarmSearch {
    bool ok = false;
    bool nobody = false;  // the first pass found no device taking part
    std::vector<Rom> roms;
    std::string error;
};

// One whole Alarm Search. A bus where nobody is in alarm answers the reset and then neither bit nor
// complement (status 5) in the first pass.
AlarmSearch searchOnce(std::int32_t id) {
    AlarmSearch result;
    OneWireSearchState state{};
    while (!state.allFound) {
        Rom rom{};
        if (!OneWireSearchBurst(rom.data(), &state, id, OW_CMD_ALARM_SEARCH)) {
            result.nobody = OneWireLastError() == OW_ERR_SEARCH && result.roms.empty();
            result.error = linkStatusText(OneWireLastError());
            return result;
        }
        // A bit read wrong on the way gives a code that fails its CRC: the pass is noise.
        if (OneWireCrc8(rom.data(), rom.size()) != 0) {
            result.error = tr("ROM с неверным CRC");
            return result;
        }
        if (std::find(result.roms.begin(), result.roms.end(), rom) == result.roms.end())
            result.roms.push_back(rom);
    }
    result.ok = true;
    return result;
}

// The search tried again on failure. "Nobody" is believed when two passes in a row say it: a device in
// alarm that a noisy slot dropped out of the first pass answers the second.
AlarmSearch searchAlarms(std::int32_t id, int retries) {
    AlarmSearch search;
    int nobodyInARow = 0;
    for (int attempt = 0; attempt <= std::max(retries, 1); ++attempt) {
        search = searchOnce(id);
        if (search.ok) return search;
        nobodyInARow = search.nobody ? nobodyInARow + 1 : 0;
        if (nobodyInARow == 2) {
            search.ok = true;
            search.roms.clear();
            return search;
        }
    }
    return search;
}

AlarmRow readRow(std::int32_t id, const Rom& rom, int retries, const std::function<std::int64_t()>& now) {
    AlarmRow row;
    row.reading.rom = rom;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        Scratchpad bytes{};
        const bool read = OneWireMatchReadScratchpad(rom.data(), bytes.data(), id);
        row.reading.timeMs = now ? now() : 0;
        if (!read) {
            row.reading.failure = failureOfLinkStatus(OneWireLastError());
            row.reading.error = linkStatusText(OneWireLastError());
            continue;
        }
        const ScratchpadVerdict verdict = judgeScratchpad(bytes, true);
        row.reading.failure = verdict.failure;
        row.reading.error = failureText(verdict.failure);
        if (!verdict.crcHeld()) continue;
        row.limitsKnown = true;
        row.limits = settingsOf(bytes);
        row.reading.resolutionBits = verdict.resolutionBits;
        if (verdict.reading()) row.reading.count = verdict.count;
        // The power-on value or a count out of range is what the device holds: reading it again changes
        // nothing.
        return row;
    }
    return row;
}

}  // namespace

AlarmRound readAlarms(std::int32_t id, int retries, const std::function<std::int64_t()>& wallClockMs,
                      const std::function<bool()>& stopRequested) {
    AlarmRound round;
    const bool parasite = parasiteOnBus(id);
    if (!OneWireConvertAll(id)) {
        round.error = linkStatusText(OneWireLastError());
        return round;
    }
    // The devices' resolutions are not known here: the bound is the one for 12 bits, and polling ends
    // the wait as soon as the last device is done.
    const std::uint32_t boundUs = conversionBoundUs(kHighestResolution);
    const ConversionWait wait = waitForConversion(id, boundUs, parasite, stopRequested);
    if (wait.stopped) {
        round.error = tr("остановлено");
        return round;
    }
    if (wait.timedOut) {
        round.error = fill(tr("Преобразование не закончилось за {} мс"), {std::to_string(boundUs / 1000)});
        return round;
    }
    const AlarmSearch search = searchAlarms(id, retries);
    if (!search.ok) {
        round.error = fill(tr("поиск устройств в тревоге: {}"), {search.error});
        return round;
    }
    for (const auto& rom : search.roms) round.rows.push_back(readRow(id, rom, retries, wallClockMs));
    round.ok = true;
    return round;
}

}  // namespace zorvane::thermometer
